#include "http/serve_content.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "core/strings.hpp"
#include "http/helpers.hpp"

namespace corvane::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// If-None-Match compares weakly: W/"x" matches "x"; "*" matches any current ETag.
bool noneMatchHits(std::string_view header, std::string_view etag) {
  if (etag.empty()) return false;
  const auto opaque = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = trim(header.substr(0, comma));
    if (item == "*" || (!item.empty() && opaque(item) == opaque(etag))) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<uint64_t> parseNumber(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Range {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeKind { Whole, Part, Unsatisfiable };

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `size` bytes. A header that cannot be parsed, or asks
// for several ranges, is ignored (the whole body is served, as HTTP allows).
RangeKind parseRange(std::string_view header, uint64_t size, Range& out) {
  if (!header.starts_with("bytes=")) return RangeKind::Whole;
  std::string_view wanted = trim(header.substr(6));
  if (wanted.find(',') != std::string_view::npos) return RangeKind::Whole;
  const size_t dash = wanted.find('-');
  if (dash == std::string_view::npos) return RangeKind::Whole;
  std::string_view first = trim(wanted.substr(0, dash));
  std::string_view last = trim(wanted.substr(dash + 1));
  if (first.empty()) {
    auto n = parseNumber(last);
    if (!n) return RangeKind::Whole;
    if (*n == 0 || size == 0) return RangeKind::Unsatisfiable;
    out.length = std::min(*n, size);
    out.start = size - out.length;
    return RangeKind::Part;
  }
  auto a = parseNumber(first);
  if (!a) return RangeKind::Whole;
  std::optional<uint64_t> b;
  if (!last.empty()) {
    b = parseNumber(last);
    if (!b || *b < *a) return RangeKind::Whole;
  }
  if (*a >= size) return RangeKind::Unsatisfiable;
  const uint64_t end = b ? std::min(*b, size - 1) : size - 1;
  out.start = *a;
  out.length = end - *a + 1;
  return RangeKind::Part;
}

bool looksLikeText(std::string_view content) {
  for (unsigned char c : content.substr(0, 512)) {
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')) return false;
  }
  return true;
}

std::string_view guessType(std::string_view name, std::string_view content) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? std::string() : core::toLowerASCII(name.substr(dot));
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".webmanifest") return "application/manifest+json";
  return looksLikeText(content) ? "text/plain; charset=utf-8" : "application/octet-stream";
}

}  // namespace

void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::string_view content) {
  Headers& h = w.header();
  const std::string etag(h.get("ETag"));
  const bool safe = r.method == "GET" || r.method == "HEAD";

  if (std::string_view inm = r.headers.get("If-None-Match"); !inm.empty() && noneMatchHits(inm, etag)) {
    if (safe) {
      h.del("Content-Type");
      h.del("Content-Length");
      w.writeHeader(304);
    } else {
      writeText(w, 412, "precondition failed");
    }
    return;
  }

  if (!h.has("Content-Type")) h.set("Content-Type", std::string(guessType(name, content)));
  h.set("Accept-Ranges", "bytes");

  Range range;
  RangeKind kind = RangeKind::Whole;
  if (std::string_view want = r.headers.get("Range"); !want.empty()) {
    // If-Range: the range applies only while the client's copy is the current one (a strong match).
    std::string_view if_range = trim(r.headers.get("If-Range"));
    if (if_range.empty() || (!etag.empty() && if_range == etag && !if_range.starts_with("W/"))) {
      kind = parseRange(want, content.size(), range);
    }
  }

  const std::string size = std::to_string(content.size());
  if (kind == RangeKind::Unsatisfiable) {
    h.set("Content-Range", "bytes */" + size);
    writeText(w, 416, "invalid range");
    return;
  }
  std::string_view body = content;
  int status = 200;
  if (kind == RangeKind::Part) {
    body = content.substr(range.start, range.length);
    h.set("Content-Range",
          "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" + size);
    status = 206;
  }
  // An explicit length keeps large answers (and HEAD) out of chunked encoding.
  h.set("Content-Length", std::to_string(body.size()));
  w.writeHeader(status);
  if (r.method != "HEAD") (void)w.write(body);
}

}  // namespace corvane::http
