#pragma once
// Conventions every endpoint shares: the JSON writer, the error body, the bounded body readers, query integers
// and duration texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane::http {

enum class KeyOrder {
  AsBuilt,  // records, built in the order of their keys' tables
  Sorted,   // objects that stand for maps
};

// Content-Type "application/json; charset=utf-8", the status, then compact JSON with '<', '>' and '&' escaped
// and a line feed.
void writeJSON(ResponseWriter& w, int status, const json::value& v, KeyOrder order = KeyOrder::AsBuilt);

// {"error":{"message":…,"type":…}}
json::value errorBody(std::string_view message, std::string_view type);
void writeError(ResponseWriter& w, int status, std::string_view message, std::string_view type);

// A plain-text answer, as for unknown console paths.
void writeText(ResponseWriter& w, int status, std::string_view text);

inline constexpr size_t kMaxJSONBody = 1 << 20;

// Reads the whole body when it is at most `limit` bytes. A longer body is an InvalidInput error; the bytes past
// the limit are not read.
Result<std::string> readBodyLimited(Request& r, size_t limit);

// One JSON value from a management request's body of at most 1 MiB. Callers answer a failure themselves.
Result<json::value> decodeJSONBody(Request& r);

// The first value of the query parameter when it is a decimal integer above 0, else `def`.
int64_t queryInt(const Request& r, std::string_view name, int64_t def);

// "999 ms" below a second, "12.35 s" from a second on.
std::string formatDur(int64_t ms);

// Percent-decoding of a query component ('+' is a blank). Invalid escapes are kept as they are.
std::string unescapeQuery(std::string_view s);

}  // namespace corvane::http
