#pragma once
// The record of one relayed call, as the request log and the call history keep it.

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane::history {

struct LogEntry {
  std::string id;
  std::chrono::system_clock::time_point ts;
  std::string method;
  std::string path;
  std::string model;  // sent to the channel, after "@" removal and alias resolution
  std::string route;  // the model as the client wrote it, when it differs from `model`
  std::string channel;
  int status = 0;
  int64_t dur_ms = 0;
  int64_t bytes = 0;
  int64_t tokens_in = 0;
  int64_t tokens_out = 0;
  int64_t cache_read = 0;
  int64_t cache_write = 0;
  std::string client;
  int masked = 0;
  std::string reasoning;
  std::string err;
  bool probe = false;
};

}  // namespace corvane::history
