#include "platform/selfstart.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <unistd.h>

#include "core/fs.hpp"
#include "core/strings.hpp"
#include "platform/linux/autostart_entry.hpp"

namespace corvane::platform::selfstart {
namespace fs = std::filesystem;
namespace {

Result<std::string> executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("读取程序路径失败: " + ec.message());
  fs::path resolved = fs::canonical(exe, ec);
  return (ec ? exe : resolved).lexically_normal().string();
}

// The value of `key` in the [Desktop Entry] group, or nothing.
std::optional<std::string> entryValue(std::string_view text, std::string_view key) {
  std::istringstream in{std::string(text)};
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    std::string_view l = core::trimSpace(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      in_group = l == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos || core::trimSpace(l.substr(0, eq)) != key) continue;
    return std::string(core::trimSpace(l.substr(eq + 1)));
  }
  return std::nullopt;
}

}  // namespace

fs::path entryPath() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else {
    return {};
  }
  return base / "autostart" / "corvane.desktop";
}

std::string execQuote(std::string_view arg) {
  // Quoting rule of the Exec key first, then the escapes of every string value (applied before the quoting rule
  // when the file is read), and "%" doubled so that it is not taken for a field code.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string entryText(std::string_view exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Corvane\n"
         "Comment=本地模型中转\n"
         "Exec=" +
         execQuote(exe) +
         "\n"
         "Icon=corvane\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool Enabled() {
  const fs::path path = entryPath();
  if (path.empty()) return false;
  auto text = core::readFile(path);
  if (!text.ok()) return false;
  auto exec = entryValue(*text, "Exec");
  if (!exec || exec->empty()) return false;
  if (entryValue(*text, "Hidden") == "true") return false;
  return entryValue(*text, "X-GNOME-Autostart-enabled") != "false";
}

Status Enable() {
  auto exe = executablePath();
  if (!exe.ok()) return exe.error();
  const fs::path path = entryPath();
  if (path.empty()) return Error("找不到用户配置目录(HOME 与 XDG_CONFIG_HOME 均未设置)");
  if (Status st = core::makeDirs(path.parent_path()); !st.ok()) return st;
  return core::writeFileAtomic(path, entryText(*exe), 0644, ".tmp");
}

Status Disable() {
  const fs::path path = entryPath();
  if (path.empty()) return Ok();
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return Ok();
  return Error(fmt::format("remove {}: {}", path.string(), core::errnoText(errno)));
}

Status Set(bool on) {
  return on ? Enable() : Disable();
}

}  // namespace corvane::platform::selfstart
