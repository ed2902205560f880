#include "core/fs.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ids.hpp"

namespace corvane::core {
namespace {

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(errnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace

std::string errnoText(int err) {
  return std::strerror(err);
}

Result<std::string> readFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return Error(err == ENOENT ? ErrorKind::NotFound : ErrorKind::Failed,
                 fmt::format("open {}: {}", path.string(), errnoText(err)));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error(fmt::format("read {}: {}", path.string(), errnoText(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                       std::string_view tmp_suffix, Sync sync) {
  std::filesystem::path tmp = path;
  tmp += tmp_suffix.empty() ? ".tmp-" + NewID() : std::string(tmp_suffix);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error(fmt::format("open {}: {}", tmp.string(), errnoText(errno)));
  // An existing temporary file keeps its old mode through O_CREAT: set it, since the file may hold keys.
  Status st = ::fchmod(fd, mode) == 0 ? writeAll(fd, data) : Status(Error(errnoText(errno)));
  if (st.ok() && sync == Sync::Always && ::fsync(fd) != 0) st = Error(errnoText(errno));
  if (::close(fd) != 0 && st.ok()) st = Error(errnoText(errno));
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return st.error().wrap("write {}: {}", tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(fmt::format("rename {} {}: {}", tmp.string(), path.string(), errnoText(err)));
  }
  if (sync == Sync::Never) return Ok();
  // The rename itself must survive a crash too.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Status makeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return Ok();
  std::filesystem::path made;
  for (const auto& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int err = errno;
    // A component that cannot be created but exists after all (a mount point, another writer) is fine.
    struct stat st {};
    if (::stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Error(fmt::format("mkdir {}: {}", made.string(), errnoText(err)));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error(fmt::format("mkdir {}: {}", dir.string(), errnoText(ENOTDIR)));
  }
  return Ok();
}

}  // namespace corvane::core
