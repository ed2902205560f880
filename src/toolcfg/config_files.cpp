#include "toolcfg/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/strings.hpp"

namespace corvane::toolcfg {

namespace {

constexpr mode_t kFileMode = 0600;

// `inner` lies below `dir` (both canonical).
bool inside(const std::filesystem::path& inner, const std::filesystem::path& dir) {
  const std::filesystem::path rel = inner.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

Result<std::filesystem::path> toolFileTarget(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  const auto refuse = [&](std::string_view why) {
    return Error(ErrorKind::InvalidInput, fmt::format("拒绝读写 {}: {}", path.string(), why));
  };
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("所在的工具目录是符号链接");
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  const std::filesystem::path real_dir = std::filesystem::canonical(dir, ec);
  if (ec) return refuse("无法解析工具目录: " + ec.message());
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (ec) return refuse("无法解析符号链接: " + ec.message());
  if (!inside(target, real_dir)) return refuse("它是指向工具目录之外的符号链接");
  return target;
}

Result<std::string> readConfig(const std::filesystem::path& path) {
  auto target = toolFileTarget(path);
  if (!target) return target.error();
  const int fd = ::open(target->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Error(err == ENOENT ? ErrorKind::NotFound : ErrorKind::Failed,
                 fmt::format("open {}: {}", path.string(), core::errnoText(err)));
  }
  std::string data;
  struct stat st {};
  Status status = Ok();
  if (::fstat(fd, &st) != 0) {
    status = Error(fmt::format("stat {}: {}", path.string(), core::errnoText(errno)));
  } else if (!S_ISREG(st.st_mode)) {
    status = Error(fmt::format("{} 不是普通文件", path.string()));
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) status = Error(fmt::format("read {}: {}", path.string(), core::errnoText(errno)));
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!status.ok()) return status.error();
  if (data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);
  return data;
}

std::string contentOf(const std::filesystem::path& path) {
  auto data = readConfig(path);
  if (!data || core::trimSpace(*data).empty()) return {};
  return std::move(*data);
}

Status replaceFile(const std::filesystem::path& path, std::string_view content, std::filesystem::path tmp) {
  if (tmp.empty()) {
    tmp = path;
    tmp += ".corvane-" + core::NewID() + ".tmp";
  }
  // The temporary file is itself written through writeFileAtomic, which removes what it wrote when it fails and
  // replaces (never follows) whatever stands at `tmp`.
  if (auto written = core::writeFileAtomic(tmp, content, kFileMode); !written) {
    return written.error().wrap("写入失败 {}: {}", path.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(fmt::format("替换失败 {}: {}", path.string(), core::errnoText(err)));
  }
  return Ok();
}

std::string display(const std::filesystem::path& path, const std::filesystem::path& home) {
  if (home.empty()) return path.string();
  const std::filesystem::path rel = path.lexically_relative(home);
  const std::string rel_text = rel.generic_string();
  if (rel.empty() || rel_text.rfind("..", 0) == 0) return path.string();
  return "~/" + rel_text;
}

}  // namespace corvane::toolcfg
