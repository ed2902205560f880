#include "relay/body_facts.hpp"

#include <optional>

#include <boost/json/basic_parser_impl.hpp>

#include <fmt/format.h>

#include "core/hash64.hpp"
#include "core/json.hpp"
#include "core/strings.hpp"
#include "relay/top_level_scan.hpp"
#include "verify/prompt_counter.hpp"

namespace corvane::relay {
namespace {

using boost::system::error_code;

// Tracks the nesting depth and keeps only the two top-level values the relay reads, and counts the prompt when
// asked to.
struct FactsHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  int depth = 0;
  bool top_object = false;
  enum class Key { Other, Model, Stream } key = Key::Other;
  std::string key_buf;
  std::string value_buf;
  std::string model;
  bool model_set = false;
  bool stream = false;
  bool count_prompt = false;
  verify::PromptCounter prompt;

  bool atTopValue() const { return depth == 1 && top_object; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    if (depth == 0) top_object = true;
    ++depth;
    if (count_prompt) prompt.enter(true);
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    --depth;
    key = Key::Other;
    if (count_prompt) prompt.leave();
    return true;
  }
  bool on_array_begin(error_code&) {
    ++depth;
    if (count_prompt) prompt.enter(false);
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    --depth;
    key = Key::Other;
    if (count_prompt) prompt.leave();
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, error_code&) {
    if (count_prompt) prompt.keyPart(s);
    if (depth == 1 && key_buf.size() < 8) key_buf.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, error_code&) {
    if (count_prompt) prompt.keyEnd(s);
    if (depth != 1) return true;
    if (key_buf.size() < 8) key_buf.append(s);
    key = key_buf == "model" ? Key::Model : key_buf == "stream" ? Key::Stream : Key::Other;
    key_buf.clear();
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, error_code&) {
    if (count_prompt) prompt.stringPart(s);
    if (atTopValue() && key == Key::Model) value_buf.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, error_code&) {
    if (count_prompt) prompt.stringEnd(s);
    if (atTopValue() && key == Key::Model) {
      // Like a decoder that keeps the last of repeated keys.
      value_buf.append(s);
      model = std::move(value_buf);
      model_set = true;
      value_buf.clear();
    } else if (atTopValue() && key == Key::Stream) {
      stream = false;
    }
    key = Key::Other;
    return true;
  }
  bool scalar(bool is_true) {
    if (count_prompt) prompt.scalar();
    if (atTopValue()) {
      if (key == Key::Stream) stream = is_true;
      if (key == Key::Model) model.clear();
    }
    key = Key::Other;
    return true;
  }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, error_code&) { return scalar(false); }
  bool on_uint64(std::uint64_t, std::string_view, error_code&) { return scalar(false); }
  bool on_double(double, std::string_view, error_code&) { return scalar(false); }
  bool on_bool(bool b, error_code&) { return scalar(b); }
  bool on_null(error_code&) { return scalar(false); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

// One pass of the handler over `body`; nullopt when it is not one JSON object.
std::optional<BodyFacts> inspectOnce(std::string_view body, bool count_prompt) {
  boost::json::parse_options opts;
  opts.max_depth = 10000;
  opts.allow_invalid_utf8 = true;
  boost::json::basic_parser<FactsHandler> p(opts);
  p.handler().count_prompt = count_prompt;
  error_code ec;
  const size_t used = p.write_some(false, body.data(), body.size(), ec);
  if (ec || !p.done() || !p.handler().top_object) return std::nullopt;
  if (body.substr(used).find_first_not_of(" \t\r\n") != std::string_view::npos) return std::nullopt;  // trailing data
  // The rare body the walk leaves to this parse goes without a conversation: it only loses affinity.
  return BodyFacts{core::trimmed(p.handler().model), p.handler().stream, p.handler().prompt.total(), true, {}};
}

}  // namespace

std::optional<BodyFacts> parseBodyFacts(std::string_view body, bool count_prompt) {
  if (auto f = inspectOnce(body, count_prompt)) return f;
  // Boost rejects lone surrogate escapes, which are valid JSON: only then is a copy made, with them carried.
  if (auto carried = json::carryLoneSurrogates(body)) return inspectOnce(*carried, count_prompt);
  return std::nullopt;
}

std::string conversationKey(const TopLevelScan& scan) {
  // Per model too: a provider caches a prefix for one model, and a client's side calls with a small model (titles,
  // summaries) share the conversation's identifiers without sharing its cache.
  const uint64_t model = core::hash64(scan.model);
  if (scan.cache_key.size() > 2) {
    return fmt::format("k:{:016x}:{}", model, scan.cache_key);  // the cache key as a JSON string, quotes included
  }
  const auto hashed = [](uint64_t h) { return fmt::format("h:{:016x}", h); };
  if (!scan.metadata.empty() && scan.metadata != "null" && scan.metadata != "{}") {
    return hashed(core::hash64(scan.metadata, model));
  }
  if (scan.first_turn.empty()) return {};
  return hashed(core::hash64(scan.first_turn, core::hash64(scan.system, model)));
}

BodyFacts inspectBody(std::string_view body, bool count_prompt) {
  verify::PromptCounter prompt;
  const TopLevelScan scan = scanTopLevel(body, count_prompt ? &prompt : nullptr);
  switch (scan.verdict) {
    case TopLevelScan::Verdict::Object:
      return {core::trimmed(scan.model), scan.stream, prompt.total(), true, conversationKey(scan)};
    case TopLevelScan::Verdict::NotObject:
      return {};
    case TopLevelScan::Verdict::Undecided:
      break;
  }
  return parseBodyFacts(body, count_prompt).value_or(BodyFacts{});
}

}  // namespace corvane::relay
