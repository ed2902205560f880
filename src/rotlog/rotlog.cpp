#include "rotlog/rotlog.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"

namespace corvane::rotlog {

Result<std::unique_ptr<Writer>> Writer::Open(const std::filesystem::path& path, int64_t limit) {
  std::unique_ptr<Writer> w(new Writer(path, limit < 1 ? kDefaultLimit : limit));
  MutexLock lock(w->mu_);
  if (Status st = w->openLocked(); !st.ok()) return st.error();
  return w;
}

Writer::~Writer() {
  (void)Close();
}

Status Writer::openLocked() {
  if (path_.has_parent_path()) {
    if (Status st = core::makeDirs(path_.parent_path()); !st.ok()) return st;
  }
  // Private to the user, as the other data files: calls are logged with their models, channels and errors.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error(fmt::format("open {}: {}", path_.string(), core::errnoText(errno)));
  (void)::fchmod(fd, 0600);  // a log an earlier version left readable to others; fails harmlessly when not ours
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    const int err = errno;
    ::close(fd);
    return Error(fmt::format("open {}: {}", path_.string(), core::errnoText(err)));
  }
  struct stat st {};
  size_ = ::fstat(fileno(f), &st) == 0 ? st.st_size : 0;
  f_ = f;
  return Ok();
}

Status Writer::rotateLocked() {
  std::fclose(f_);
  f_ = nullptr;
  std::filesystem::path old = path_;
  old += ".1";
  std::error_code ec;
  std::filesystem::remove(old, ec);
  std::filesystem::rename(path_, old, ec);
  return openLocked();
}

Result<size_t> Writer::Write(std::string_view bytes) {
  MutexLock lock(mu_);
  if (!f_) return Error("file already closed");
  if (size_ + static_cast<int64_t>(bytes.size()) > max_) {
    if (Status st = rotateLocked(); !st.ok()) return st.error();
  }
  size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f_);
  // Unbuffered in effect: a line must be on disk before the process can die.
  std::fflush(f_);
  size_ += static_cast<int64_t>(n);
  if (n < bytes.size()) return Error(fmt::format("write {}: {}", path_.string(), core::errnoText(errno)));
  return n;
}

Status Writer::Close() {
  MutexLock lock(mu_);
  if (!f_) return Ok();
  int rc = std::fclose(f_);
  f_ = nullptr;
  if (rc != 0) return Error(core::errnoText(errno));
  return Ok();
}

}  // namespace corvane::rotlog
