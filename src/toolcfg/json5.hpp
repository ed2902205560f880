#pragma once
// Reading OpenClaw's openclaw.json, which its users write in JSON5 (OpenClaw reads it with the npm json5
// package): unquoted keys, single-quoted strings, comments, trailing commas, hexadecimal and signed numbers,
// Infinity and NaN, line continuations. The reader takes exactly what that package takes, with the same values,
// so that a file OpenClaw loads is never refused and never read differently here.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::toolcfg {

// What a text used beyond plain JSON.
struct JSON5Syntax {
  bool comments = false;
  bool trailing_commas = false;
  // Anything else of JSON5: unquoted keys, single quotes, escapes and white space JSON lacks, control characters
  // inside strings, hexadecimal, signed or dotted numbers, Infinity, NaN.
  bool other = false;
};

// One JSON5 value (any kind at the top). Strings hold UTF-8; a lone UTF-16 surrogate escape is kept in its 3-byte
// form, as the JSON parser keeps it. Numbers are doubles, as in JavaScript (Infinity and NaN included). Invalid
// UTF-8 inside a string reads as U+FFFD. The error names the line and column.
Result<json::value> readJSON5(std::string_view text, JSON5Syntax* used = nullptr);

// The text as a JSON object: plain JSON first (the JSON parser's numbers), else JSON5. A document that is not an
// object fails.
Result<json::object> parseJSON5(std::string_view bytes, JSON5Syntax* used = nullptr);

}  // namespace corvane::toolcfg
