// The program's entry: single instance, data directory, log, server bring-up, then the window and the tray until
// "退出" (or, without a desktop, a headless run until SIGINT or SIGTERM), then the exit steps in reverse order.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "appdir/appdir.hpp"
#include "console/embedded.hpp"
#include "core/log.hpp"
#include "desktop/app_state.hpp"
#include "desktop/command_line.hpp"
#include "desktop/shell.hpp"
#include "platform/allocator.hpp"
#include "platform/default_data_dir.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/instance_lock.hpp"
#include "platform/message_box.hpp"
#include "platform/show_request.hpp"
#include "rotlog/rotlog.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

std::string executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  return exe.parent_path().string();
}

// The system's temporary directory; a $TMPDIR that is not a directory must not end the start.
fs::path tempDir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec || dir.empty() ? fs::path("/tmp") : dir;
}

// Blocks the stop signals in every thread (they inherit the mask) so that the main thread alone takes them.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// The write end of the pipe that carries stop signals to the desktop's watcher thread.
int stop_pipe_write = -1;

extern "C" void onStopSignal(int sig) {
  const char c = sig == SIGINT ? 'i' : 't';
  (void)!::write(stop_pipe_write, &c, 1);
}

// The UI loop on the main thread; a stop signal ends it as "退出" does. The desktop libraries start threads of
// their own, some with every signal unblocked, so the signals get a handler (whichever thread takes one, it only
// writes to a pipe) and the watcher thread, which reads the pipe, takes them too.
void runDesktop(desktop::Shell& shell, const sigset_t& stop) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    shell.run();
    return;
  }
  stop_pipe_write = fds[1];
  struct sigaction act {};
  act.sa_handler = onStopSignal;
  sigemptyset(&act.sa_mask);
  sigaction(SIGINT, &act, nullptr);
  sigaction(SIGTERM, &act, nullptr);
  std::thread watcher([&shell, &stop, read_fd = fds[0]] {
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    char c = 0;
    ssize_t n;
    do {
      n = ::read(read_fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || c == 'q') return;  // 'q': the loop ended without a signal
    log::logf("[desktop] 收到退出信号 {},退出", c == 'i' ? "SIGINT" : "SIGTERM");
    shell.quit();
  });
  shell.run();
  const char done = 'q';
  (void)!::write(fds[1], &done, 1);
  watcher.join();
  // The handler and the pipe stay: a signal during the exit steps is ignored, as in the headless form.
  ::close(fds[0]);
}

int run(int argc, char** argv) {
  const sigset_t stop = stopSignals();
  platform::setMessageDialog(platform::showMessageDialog);

  auto lock = platform::acquireSingleInstance();
  if (!lock.ok()) {
    platform::messageBox("Corvane 启动失败", "无法检查程序是否已运行: " + lock.error().message);
    return 1;
  }
  if (!*lock) {
    // A running copy with a window brings it to the front; a headless one takes no such request.
    if (platform::requestShow()) {
      std::printf("Corvane 已在运行,已显示其窗口。\n");
      return 0;
    }
    platform::messageBox("Corvane", "Corvane 已经在运行中,请从系统托盘打开已有窗口。");
    return 1;
  }

  const std::string exe_dir = executableDir();
  auto cli = desktop::parseCommandLine(argc, argv);
  if (!cli.ok()) {
    std::fprintf(stderr, "%s\n", cli.error().message.c_str());
    return 2;
  }
  const std::string data_dir = appdir::Resolve(platform::defaultDataDir(exe_dir), cli->data_dir);
  const fs::path cfg_path = !cli->config.empty() ? fs::path(cli->config) : fs::path(data_dir) / "config.json";
  desktop::AppState state(cfg_path, console::embedded());

  const fs::path log_path = fs::path(data_dir) / "corvane.log";
  std::unique_ptr<rotlog::Writer> log_file;
  std::optional<fs::path> temp_log;
  if (auto w = rotlog::Writer::Open(log_path, rotlog::kDefaultLimit); w.ok()) {
    log_file = std::move(*w);
  } else {
    const fs::path tmp = tempDir() / "corvane.log";
    if (auto t = rotlog::Writer::Open(tmp, rotlog::kDefaultLimit); t.ok()) {
      log_file = std::move(*t);
      temp_log = tmp;
    } else {
      platform::messageBox("Corvane 日志不可用", "无法写入数据目录日志:\n" + log_path.string() +
                                                     "\n\n临时日志也无法创建:\n" + tmp.string() +
                                                     "\n\n请检查目录权限。");
    }
  }
  if (log_file) {
    log::setSink([w = log_file.get()](std::string_view line) { (void)w->Write(line); });
  } else {
    log::setSink({});
  }

  log::logf("[desktop] 启动,exe={} data={} config={} log={}", exe_dir, data_dir, cfg_path.string(),
            log_file ? log_file->Path().string() : log_path.string());
  if (temp_log) log::logf("[desktop] 数据目录日志不可写,已改用临时日志: {}", temp_log->string());

  int code = 0;
  if (Status st = state.prepareServer(); !st.ok()) {
    log::logf("[desktop] 服务准备失败: {}", st.error().message);
    platform::messageBox("Corvane 启动失败", st.error().message);
    code = 1;
  } else if (auto shell = desktop::Shell::open(state); shell.ok()) {
    std::printf("Corvane %s,管理页: %s/ (窗口已打开)\n",
                state.mode() == desktop::Mode::Attached ? "已在运行" : "已启动", state.addr().c_str());
    std::fflush(stdout);
    runDesktop(**shell, stop);
    shell->reset();  // the window and the tray go before the server
  } else if (state.mode() == desktop::Mode::Attached) {
    log::logf("[desktop] 无窗口运行: {}", shell.error().message);
    std::printf("Corvane 已在运行,管理页: %s/\n", state.addr().c_str());
  } else {
    log::logf("[desktop] 无窗口运行: {}", shell.error().message);
    std::printf("Corvane 已启动,管理页: %s/ (Ctrl+C 退出)\n", state.addr().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    log::logf("[desktop] 收到退出信号 {},退出", sig == SIGINT ? "SIGINT" : "SIGTERM");
  }

  // Exit steps, the reverse of their registration: (window and tray above,) own server, log file, lock.
  state.shutdownOwn();
  log::setSink({});
  log_file.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  platform::keepLargeBlocksInHeap();      // before any thread exists
  platform::raiseDescriptorLimit();
  curl_global_init(CURL_GLOBAL_DEFAULT);  // before any thread exists
  int code = run(argc, argv);
  curl_global_cleanup();
  return code;
}
