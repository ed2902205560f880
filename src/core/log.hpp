#pragma once
// The process-wide logger. Every line is "2026/12/16 15:04:05 " + message + "\n" and reaches the sink in one call,
// so a sink that writes each call whole (the rotating log file) never interleaves or splits lines.
// Thread-safe.

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace corvane::log {

using Sink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty function discards every line. Until the first call lines go to standard error.
void setSink(Sink sink);

// `message` as it stands: only the program's own texts.
void write(std::string_view message);

// Text that logf writes as it is, line breaks included (a stack trace); never text from a client or a channel.
struct Verbatim {
  std::string_view text;
};
inline Verbatim verbatim(std::string_view text) {
  return {text};
}

// Appends `text` with its control characters escaped: CR, LF and tab as \r, \n, \t, the rest of C0 and DEL as
// \x1b and the like, the C1 controls and the Unicode line and paragraph separators as \u0085 and the like. Other
// bytes stay, so Chinese text and paths read as they are.
void appendEscaped(std::string& out, std::string_view text);

namespace detail {

// A text argument of logf: model names, paths, error texts and whatever else a client or a channel chose.
struct Field {
  std::string_view text;
};

template <class T>
decltype(auto) field(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Field{std::string_view(v)};
  } else {
    return (v);
  }
}

}  // namespace detail

// Formats one line. Every text argument has its control characters escaped (appendEscaped), so that no field can
// forge a line or send a terminal escape; the format string itself is the program's own.
template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  write(fmt::vformat(static_cast<fmt::string_view>(f), fmt::make_format_args(detail::field(args)...)));
}

}  // namespace corvane::log

template <>
struct fmt::formatter<corvane::log::detail::Field> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const corvane::log::detail::Field& f, Ctx& ctx) const {
    std::string out;
    corvane::log::appendEscaped(out, f.text);
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(out), ctx);
  }
};

template <>
struct fmt::formatter<corvane::log::Verbatim> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const corvane::log::Verbatim& v, Ctx& ctx) const {
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(v.text.data(), v.text.size()), ctx);
  }
};
