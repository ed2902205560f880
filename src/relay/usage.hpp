#pragma once
// What an answer says about itself, read from whole JSON answers and from event streams as they pass: token usage,
// the model the upstream echoes, its fingerprint, whether it reasoned, how much answer text it held, and for
// streams the first error an event reported. Readers never fail: anything unexpected yields empty findings.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvane::relay {

struct Usage {
  int64_t Prompt = 0;  // input tokens, cached tokens included
  int64_t Completion = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite = 0;
};

struct respMeta {
  std::string Model;
  std::string Fingerprint;
  bool Reasoning = false;
  int64_t ContentChars = 0;  // code points of answer text, at most 65536
};

inline constexpr int64_t kMaxContentChars = 65536;

Usage parseUsageFromJSON(std::string_view body);
respMeta collectJSONMeta(std::string_view body);
std::string streamErrorFromJSON(std::string_view payload);

// The same readers over a document already parsed, so that one event is decoded once.
Usage parseUsage(const json::value& doc);
respMeta collectMeta(const json::value& doc);
std::string streamError(const json::value& doc);

// Internal steps, exposed for their tests.
const json::object* findUsageObject(const json::value& v, int depth);
Usage usageFromObject(const json::object& u);
// Gemini's usageMetadata.
Usage geminiUsage(const json::object& u);

// Reads an event stream chunk by chunk, as received from the channel. One per stream; not thread-safe.
class sseScanner {
 public:
  void feed(std::string_view chunk);

  const Usage& usage() const { return usage_; }
  const respMeta& meta() const { return meta_; }
  const std::string& errMsg() const { return err_; }

 private:
  void line(std::string_view line);
  void keepBounded();

  static constexpr size_t kMaxLine = 16 << 20;
  std::string line_;       // bytes after the last line feed
  bool skipping_ = false;  // dropping the rest of an over-long line
  Usage usage_;
  respMeta meta_;
  std::string err_;
};

}  // namespace corvane::relay
