#pragma once
// Text helpers shared by every module. All texts are UTF-8; "white space" is Unicode's White_Space set, since users
// paste values with ideographic or no-break spaces around them.

#include <string>
#include <string_view>

namespace corvane::core {

std::string_view trimSpace(std::string_view s);
std::string trimmed(std::string_view s);  // trimSpace as an owned copy

std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);

// Simple (one-to-one) Unicode lower-casing of every code point; invalid bytes are kept as they are.
std::string toLowerUnicode(std::string_view s);
// Equality under simple case folding, as model and channel names are compared.
bool equalFold(std::string_view a, std::string_view b);

// A text in double quotes with backslash escapes for quotes, backslashes and unprintable characters (the "%q"
// of the system's messages). Printable non-ASCII characters are kept.
std::string quote(std::string_view s);

// The two-character escape that JSON and quoted texts share for '"', '\\', LF, CR and tab; empty for others.
std::string_view shortEscape(char32_t c);

// Decodes one UTF-8 code point at s[i]; returns the code point and advances i. An invalid or truncated sequence
// yields 0xFFFD and advances by one byte.
char32_t decodeRune(std::string_view s, size_t& i);
// Every byte of `s` belongs to a valid UTF-8 sequence (no surrogates, no overlong forms).
bool validUTF8(std::string_view s);
void appendRune(std::string& out, char32_t r);

}  // namespace corvane::core
