#include "platform/instance_lock.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "platform/linux/runtime_dir.hpp"

namespace corvane::platform {
namespace {

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<InstanceLock>> acquireSingleInstance() {
  auto file = runtimeFile("corvane", "lock");
  if (!file.ok()) return file.error();
  const std::string& path = *file;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error(fmt::format("open {}: {}", path, core::errnoText(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return Error(fmt::format("flock {}: {}", path, core::errnoText(err)));
  }
  return std::unique_ptr<InstanceLock>(new FileLock(fd));
}

}  // namespace corvane::platform
