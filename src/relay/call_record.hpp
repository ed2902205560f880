#pragma once
// Everything a finished call hands to the App's records: the log entry and what the statistics, the verification
// and the call detail are built from.

#include <optional>
#include <string>
#include <vector>

#include "history/log_entry.hpp"
#include "history/texts.hpp"
#include "relay/usage.hpp"

namespace corvane::relay {

struct CallRecord {
  history::LogEntry entry;
  std::string kind;      // "openai" or "anthropic"
  std::string endpoint;  // as the client called it
  std::string channel_id;
  bool success = false;  // the channel answered (whatever its status); false for a failed relay
  std::string error;     // the failed relay's text (the detail's `err`)

  std::string request_body;              // as the client sent it
  std::optional<std::string> sent_body;  // what the channel got, when it differs from request_body
  std::string client_capture;            // the first 256 KiB of each side of the answer
  std::string channel_capture;
  int64_t resp_size = 0;  // all bytes received from the channel
  bool resp_truncated = false;

  respMeta meta;
  int64_t first_byte_ms = 0;
  std::vector<history::Hit> replacements;  // what the redaction replaced in the request
};

// The call's detail: the texts capped and repaired as the history keeps them.
history::LogDetail buildDetail(const CallRecord& rec);

}  // namespace corvane::relay
