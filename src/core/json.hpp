#pragma once
// The one home of JSON: parsing into Boost.JSON trees, and the project's serializer.
//
// Boost.JSON's own serializer writes every double in exponent form and infinity as a bare word, so nothing in the
// program calls boost::json::serialize: every JSON text it writes comes from `serialize` below.
//
// Serializer options and where each is used:
//   sort_keys    objects built from maps and answers of the API (keys sorted by their bytes);
//                off for records, which are built in the order of their keys' tables;
//   html_escape  '<', '>' and '&' inside texts written as \u003c, \u003e, \u0026: every API answer;
//                off where a body is re-encoded for a channel or a client tool;
//   indent       two blanks per level for files (config.json and the state files); 0 is compact.
// Numbers: integers stay integers; doubles take the shortest text that reads back to the same value, in plain
// notation from 1e-6 up to 1e21 and in exponent form outside it; a non-finite double is written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/result.hpp"

namespace corvane::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

struct ParseOptions {
  bool allow_invalid_utf8 = false;
};

// Parses exactly one JSON value (white space around it allowed). Nesting up to 10000 levels is accepted, since
// model-call bodies nest deeper than Boost's default of 32. A lone UTF-16 surrogate escape is accepted (see
// carryLoneSurrogates); the string then holds it in its 3-byte form, which `appendQuoted` writes back as the escape.
// `storage` lets a caller parse into an arena (boost::json::monotonic_resource) for short-lived documents.
Result<value> parse(std::string_view text, ParseOptions options = {}, boost::json::storage_ptr storage = {});

// Lone UTF-16 surrogate escapes ("\ud83d" without its low half) are valid by the JSON grammar, and JavaScript
// clients write them when a string is cut inside an emoji; Boost.JSON 1.81 rejects them. This gives `text` with
// each one written as the surrogate's 3-byte generalized UTF-8 form (ED A0..BF 80..BF, "WTF-8"): bytes no valid
// UTF-8 text holds, so the form cannot be mistaken for a character, and a parser that allows invalid UTF-8 takes
// them. Proper pairs and escaped backslashes ("\\ud83d") stay as they are. nullopt when there is no lone surrogate.
// For parsers other than `parse` (the SAX passes), to retry a text they rejected.
std::optional<std::string> carryLoneSurrogates(std::string_view text);

// Decodes the inside of one JSON string literal (the bytes between its quotes) as `parse` does with invalid UTF-8
// allowed: bytes pass as they are, a surrogate pair becomes its code point, a lone surrogate escape its 3-byte
// form. Replaces `out`; false (and `out` unspecified) when an escape is malformed. For walks that meet many
// literals, where a parse per literal would build a document each.
bool decodeStringLiteral(std::string_view inner, std::string& out);

// The integer a parsed number holds, for fields read from channels and clients, where any number may come: a
// fraction is truncated toward zero; a double beyond the int64 range, a non-number or nullptr gives 0.
int64_t asInt(const value* v);

// The integer a number holds exactly, for the program's own files, where anything else is damage: an integer that
// fits in 64 signed bits, or a double with no fraction within that range (8787.0, from writers that only know
// doubles); nullopt for fractions, out-of-range numbers and non-numbers. Never throws, never casts out of range.
std::optional<int64_t> exactInt(const value& v);

struct WriteOptions {
  bool sort_keys = false;
  bool html_escape = false;
  int indent = 0;
};

std::string serialize(const value& v, const WriteOptions& options = {});
void serializeTo(std::string& out, const value& v, const WriteOptions& options = {});

// Appends `s` as a JSON string literal with its quotes. Invalid UTF-8 becomes U+FFFD, except a lone surrogate's
// 3-byte form, which is written as its \uXXXX escape again; U+2028 and U+2029 are escaped so that the text is safe
// inside a script.
void appendQuoted(std::string& out, std::string_view s, bool html_escape = false);
std::string quoted(std::string_view s, bool html_escape = false);

// Shortest round-trip text of a double (the number rules above); "null" when not finite.
void appendDouble(std::string& out, double d);

// Name of the value's JSON type, for error messages ("字符串", "整数", ...).
std::string_view kindName(const value& v);

}  // namespace corvane::json
