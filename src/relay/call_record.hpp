#pragma once
// Everything a finished call hands to the App's records: the log entry and what the statistics, the verification
// and the call detail are built from.

#include <optional>
#include <string>
#include <vector>

#include "history/log_entry.hpp"
#include "history/texts.hpp"
#include "relay/usage.hpp"
#include "verify/sample.hpp"

namespace corvane::relay {

struct CallRecord {
  history::LogEntry entry;
  std::string kind;      // "openai" or "anthropic"
  std::string endpoint;  // as the client called it
  std::string channel_id;
  bool success = false;  // the channel answered (whatever its status); false for a failed relay
  std::string error;     // the failed relay's text (the detail's `err`)
  std::string log_note;  // said at the end of the call's log line

  std::string request_body;              // as the client sent it (once shrunk: cut to the detail's limit)
  std::optional<std::string> sent_body;  // what the channel got, when it differs from request_body
  std::string client_capture;            // the first 256 KiB of each side of the answer
  std::string channel_capture;
  int64_t resp_size = 0;  // all bytes received from the channel
  bool resp_truncated = false;

  respMeta meta;
  int64_t first_byte_ms = 0;
  std::vector<history::Hit> replacements;  // what the redaction replaced in the request
  // Set for a successful chat, responses or messages call while passive verification is on.
  std::optional<verify::VerifySample> verify_sample;

  // Set by shrinkForQueue: what the detail needs to know about the request bodies as they were.
  struct Shrunk {
    int64_t request_size = 0;
    bool request_truncated = false;
  };
  std::optional<Shrunk> shrunk;
  bool detail_dropped = false;  // set by dropDetail: the call leaves no detail

  // Cuts the request bodies down to what the detail keeps of them (their capped texts, the full size, whether
  // the channel got a different body), so that a queued record holds no more than the detail's limits; the
  // detail built afterwards is the same. Cheap for bodies within the limit; a second call changes nothing.
  void shrinkForQueue();
  // Frees the texts: the call keeps its log entry and counts but leaves no detail. Returns whether it had any.
  bool dropDetail();
  // The bytes of the texts it holds.
  size_t textBytes() const;
};

// The call's detail: the texts capped and repaired as the history keeps them.
history::LogDetail buildDetail(const CallRecord& rec);
// The same detail, with the texts moved out of `rec` instead of copied: afterwards `rec` keeps its entry, counts
// and log note, and its texts are unspecified.
history::LogDetail takeDetail(CallRecord& rec);

}  // namespace corvane::relay
