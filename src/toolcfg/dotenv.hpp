#pragma once
// Reading and editing the .env files that tools load with the npm dotenv package (Gemini CLI's ~/.gemini/.env).
// Lines are read as that package reads them: `KEY=value`, `export KEY=value` and `KEY: value`, values bare or in
// single, double or back quotes (quoted ones may run over several lines), `#` starting a comment outside quotes,
// and the last assignment of a key winning.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace corvane::toolcfg {

// The value dotenv gives `key` in `text`, or nullopt when no line assigns it.
std::optional<std::string> dotenvValue(std::string_view text, std::string_view key);

// The value as a dotenv line writes it: bare when it is plain, else in the first of single, double and back quotes
// that reads back as the same text. Fails for a value no quoting can hold (a line break, or every quote kind).
Result<std::string> dotenvQuote(std::string_view value);

// `text` with each key assigned its value: the key's first assignment is rewritten in place (keeping an `export`),
// later assignments of it are dropped (the last one would win), and keys without one are appended in the given
// order. Every other line - other variables, comments, blank lines - stays as it is. Line ends become LF and the
// text ends with one.
Result<std::string> editDotenv(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace corvane::toolcfg
