#pragma once
// Reading OpenClaw's openclaw.json, which users write in JSON5, well enough to rewrite it as JSON.
//
// Only comments and trailing commas are understood; single-quoted strings and unquoted keys still fail the parse,
// and the caller then refuses to touch the file rather than guess.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::toolcfg {

// Drops // and /* */ comments outside double- and single-quoted strings (a line comment leaves its line feed),
// then every comma that only white space separates from a closing } or ]. The comma pass does not look at strings.
std::string stripJSON5(std::string_view text);

// The text as a JSON object; when it is not plain JSON, the stripped text; the second parser error otherwise.
Result<json::object> parseJSON5(std::string_view bytes);

}  // namespace corvane::toolcfg
