#include "platform/show_request.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/runtime_dir.hpp"

namespace corvane::platform {
namespace {

constexpr char kShow[] = "show\n";

bool socketAddress(sockaddr_un& addr) {
  auto file = runtimeFile("corvane", "sock");
  if (!file.ok()) return false;
  const std::string& path = *file;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

class SocketListener final : public ShowRequests {
 public:
  SocketListener(int fd, std::string path, std::function<void()> show) : fd_(fd), path_(std::move(path)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this, show = std::move(show)] { loop(show); });
  }
  ~SocketListener() override {
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

 private:
  void loop(const std::function<void()>& show) {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The only peer is another copy of the program run by the same user (the socket is 0600); one short line.
      char buf[16] = {};
      pollfd in{c, POLLIN, 0};
      if (::poll(&in, 1, 1000) > 0 && ::read(c, buf, sizeof buf - 1) > 0 &&
          std::strncmp(buf, kShow, sizeof kShow - 1) == 0) {
        show();
        (void)::write(c, "ok\n", 3);
      }
      ::close(c);
    }
  }

  int fd_;
  std::string path_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ShowRequests> listenForShowRequests(std::function<void()> show) {
  sockaddr_un addr;
  if (!socketAddress(addr)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The instance lock is held, so a socket file left here is a dead copy's.
  ::unlink(addr.sun_path);
  const mode_t old = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::listen(fd, 4) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketListener>(fd, addr.sun_path, std::move(show));
}

bool requestShow() {
  sockaddr_un addr;
  if (!socketAddress(addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::write(fd, kShow, sizeof kShow - 1) == static_cast<ssize_t>(sizeof kShow - 1)) {
    char buf[4] = {};
    pollfd in{fd, POLLIN, 0};
    ok = ::poll(&in, 1, 2000) > 0 && ::read(fd, buf, 3) == 3 && std::strncmp(buf, "ok\n", 3) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace corvane::platform
