#include "relay/forward.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include <boost/json/monotonic_resource.hpp>

#include "core/strings.hpp"
#include "privacy/sse_rewriter.hpp"
#include "upstream/relay_request.hpp"

namespace corvane::relay {
namespace {

// "x-request-id" -> "X-Request-Id", as clients expect header names to be spelled.
std::string canonicalKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

class Emitter {
 public:
  explicit Emitter(http::ResponseWriter& w) : w_(w), start_(std::chrono::steady_clock::now()) {}

  // A whole answer is not flushed: when it is small the server can still send it with its length.
  bool emit(std::string_view bytes, bool flush = true) {
    Status st = w_.write(bytes);
    if (st.ok() && flush) st = w_.flush();
    if (!st.ok()) return false;
    bytes_ += static_cast<int64_t>(bytes.size());
    if (!bytes.empty() && first_ms_ == 0) {
      first_ms_ =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }
    return true;
  }
  int64_t bytes() const { return bytes_; }
  int64_t firstByteMs() const { return first_ms_; }

 private:
  http::ResponseWriter& w_;
  const std::chrono::steady_clock::time_point start_;
  int64_t bytes_ = 0;
  int64_t first_ms_ = 0;
};

void sinkWrite(respSink* s, std::string_view b) {
  if (s) s->write(b);
}

}  // namespace

bool keptForClient(std::string_view n) {
  return !upstream::isHopByHop(n) && n != "set-cookie" && n != "set-cookie2" && n != "x-content-type-options" &&
         n != "content-security-policy";
}

void respSink::write(std::string_view b) {
  total += static_cast<int64_t>(b.size());
  if (static_cast<int64_t>(buf.size()) >= capN) return;
  buf.append(b.substr(0, static_cast<size_t>(capN - static_cast<int64_t>(buf.size()))));
}

ForwardResult writeResp(http::ResponseWriter& w, upstream::Response& answer, const ForwardOptions& o) {
  auto passHead = [&] {
    for (const auto& [name, value] : answer.headers().fields()) {
      if (!keptForClient(core::toLowerASCII(name))) continue;
      w.header().add(canonicalKey(name), value);
    }
    w.writeHeader(answer.status());
  };
  Emitter out(w);
  ForwardResult result;
  result.status = answer.status();

  if (o.stream) {
    passHead();
    sseScanner scanner;
    std::string chunk(kStreamBuffer, '\0');
    // Every piece received is read for usage and captured before it goes on; `forward` returns false to stop.
    auto pump = [&](auto forward) {
      for (;;) {
        auto n = answer.read(chunk.data(), chunk.size());
        if (!n.ok() || *n == 0) return;
        const std::string_view got(chunk.data(), *n);
        scanner.feed(got);
        sinkWrite(o.channel_sink, got);
        if (!forward(got)) return;
      }
    };
    auto emit = [&](std::string_view bytes) {
      sinkWrite(o.client_sink, bytes);
      return bytes.empty() || out.emit(bytes);
    };
    const auto* with_pairs = dynamic_cast<const privacy::FilterPairs*>(o.filter);
    if (o.restore_events && with_pairs) {
      // Event by event: every text field through a filter of its own, so split pseudonyms come back whole. A
      // client that went away does not stop the rewriter; the channel's stream (or the call's cancel) ends it.
      // What one piece from the channel yields goes out in one write, as unrewritten streams do: a write per
      // event would cost a system call (and a wake-up of the client) each.
      std::string yielded;
      auto collect = [&](std::string_view bytes) { yielded.append(bytes); };
      auto release = [&] {
        emit(yielded);
        yielded.clear();
      };
      std::optional<privacy::sseChatRewriter> chat;
      std::optional<privacy::sseEventRewriter> events;
      if (o.endpoint == "chat/completions") {
        chat.emplace(collect, with_pairs->Pairs());
      } else {
        events.emplace(collect, with_pairs->Pairs(), o.endpoint == "messages" ? "anthropic" : "responses");
      }
      pump([&](std::string_view got) {
        chat ? chat->feed(got) : events->feed(got);
        release();
        return true;
      });
      chat ? chat->finish() : events->finish();
      release();
    } else {
      pump([&](std::string_view got) {
        return o.filter ? emit(o.filter->Write(got)) : emit(got);
      });  // no copy unfiltered
      if (o.filter) emit(o.filter->Flush());
    }
    result.usage = scanner.usage();
    result.meta = scanner.meta();
    result.stream_error = scanner.errMsg();
    if (!result.stream_error.empty() && result.status >= 200 && result.status <= 399) result.status = 502;
  } else {
    auto whole = takeWholeAnswer(answer, result);
    if (!whole) return result;
    passHead();
    std::string body = std::move(*whole);
    unsigned char arena[16384];
    boost::json::monotonic_resource mr(arena, sizeof arena);
    if (auto doc = json::parse(body, {.allow_invalid_utf8 = true}, &mr); doc.ok()) {
      result.usage = parseUsage(*doc);
      result.meta = collectMeta(*doc);
    }
    sinkWrite(o.channel_sink, body);
    std::string output = o.filter ? privacy::restoreWhole(*o.filter, body) : std::move(body);
    sinkWrite(o.client_sink, output);
    out.emit(output, /*flush=*/false);
  }
  answer.close();
  result.bytes = out.bytes();
  result.first_byte_ms = out.firstByteMs();
  return result;
}

std::optional<std::string> takeWholeAnswer(upstream::Response& answer, ForwardResult& result) {
  auto read = readWholeAnswer(answer);
  if (read.ok()) return std::move(*read);
  answer.close();
  result.status = 502;
  result.failure = read.error().message;
  return std::nullopt;
}

Result<std::string> readWholeAnswer(upstream::Response& answer, size_t limit) {
  auto tooLong = [&] { return Error(fmt::format("非流式应答超过 {} MiB 上限,已丢弃", limit >> 20)); };
  // A declared length says it at once, before a byte is held.
  if (const std::string_view declared = core::trimSpace(answer.headers().get("Content-Length")); !declared.empty()) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && end == declared.data() + declared.size() && n > limit)) {
      return tooLong();
    }
  }
  std::string body;
  char buf[kStreamBuffer];
  while (body.size() <= limit) {
    auto n = answer.read(buf, std::min(sizeof buf, limit + 1 - body.size()));
    if (!n.ok() || *n == 0) break;
    body.append(buf, *n);
  }
  if (body.size() > limit) return tooLong();
  return body;
}

sseScanner readStreamedAnswer(upstream::Response& answer, respSink* channel_sink,
                              const std::function<void(std::string_view)>& next) {
  sseScanner scanner;
  char buf[16384];
  for (;;) {
    auto n = answer.read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    const std::string_view piece(buf, *n);
    scanner.feed(piece);
    if (channel_sink) channel_sink->write(piece);
    next(piece);
  }
  return scanner;
}

}  // namespace corvane::relay
