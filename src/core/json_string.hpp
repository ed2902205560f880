#pragma once
// Decodes the inside of one JSON string literal (the bytes between its quotes) exactly as the document parser
// does with invalid UTF-8 allowed: bytes pass as they are, a surrogate pair becomes its code point, and a lone
// surrogate escape is carried as its three-byte form (see carryLoneSurrogates). For walks that meet many
// literals, where a parse per literal would cost a document each.

#include <string>
#include <string_view>

namespace corvane::json {

// Replaces `out` with the decoded text; false (and `out` unspecified) when an escape is malformed.
bool decodeStringLiteral(std::string_view inner, std::string& out);

}  // namespace corvane::json
