#pragma once
// The records of the request history: one LogEntry per relayed call or probe run, its LogVerify summary, and the
// LogDetail with the full texts. Their JSON forms write keys in table order and leave out the empty ones.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::history {

struct LogVerify {
  std::string upstream;
  std::string fp;
  double prompt_cpt = 0;
  bool reasoning = false;
  std::vector<std::string> flags;
  std::string status;
};

struct LogEntry {
  std::string id;
  std::chrono::system_clock::time_point ts;
  std::string method;
  std::string path;
  std::string model;  // sent to the channel, after "@" removal and alias resolution
  std::string route;  // the model as the client wrote it, when it differs from `model`
  std::string channel;
  std::string key;                     // the mask of the channel's key that served the call
  std::vector<std::string> held_from;  // channels whose success answers failed before their first output
  bool affinity = false;               // the channel served the conversation's previous turn
  int64_t status = 0;
  int64_t dur_ms = 0;
  int64_t bytes = 0;
  int64_t tokens_in = 0;
  int64_t tokens_out = 0;
  int64_t cache_read = 0;
  int64_t cache_write = 0;
  std::string client;
  int64_t masked = 0;
  std::string reasoning;
  std::string note;  // what the relay did to the call beyond routing it (built-in tools it could not pass on, …)
  std::string err;
  std::optional<LogVerify> verify;
  bool probe = false;
};

// One replacement made in a request (the redaction engine's Hit).
struct Hit {
  std::string value;
  std::string replace;
  std::string kind;
};

struct LogDetail {
  LogEntry meta;  // the entry's fields; `route` and `probe` are not part of a detail
  std::string request_text;
  std::string req_to_channel;
  std::string resp_from_channel;
  std::string response_text;
  int64_t req_size = 0;
  int64_t resp_size = 0;
  bool req_truncated = false;
  bool resp_truncated = false;
  std::vector<Hit> replacements;
};

json::value toJSON(const LogVerify& v);
json::value toJSON(const LogEntry& e);
json::value toJSON(const LogDetail& d);
// The compact JSON text of toJSON(r) (as json::serialize writes it with default options), appended to `out`
// without building the value: the shards' form.
void appendJSON(std::string& out, const LogEntry& e);
void appendJSON(std::string& out, const LogDetail& d);
Status fromJSON(const json::value& v, LogEntry& e);
Status fromJSON(const json::value& v, LogDetail& d);

}  // namespace corvane::history
