#include "core/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/time.hpp"

namespace corvane::log {
namespace {

std::mutex sink_mu;
std::shared_ptr<const Sink> current_sink =
    std::make_shared<const Sink>([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });

}  // namespace

void setSink(Sink sink) {
  auto next = std::make_shared<const Sink>(std::move(sink));
  std::lock_guard lock(sink_mu);
  current_sink = std::move(next);
}

void write(std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mu);
    sink = current_sink;
  }
  if (!*sink) return;
  std::string line = core::formatLogStamp(core::Clock::now());
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  (*sink)(line);
}

}  // namespace corvane::log
