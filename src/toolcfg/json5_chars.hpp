#pragma once
// The character classes of JSON5 as the npm json5 package (the reader OpenClaw uses) has them, so that a key or a
// space this program reads is exactly one that OpenClaw reads too.

namespace corvane::toolcfg {

// First character of an unquoted key: letters of every script, $ and _.
bool json5IdStart(char32_t c);
// Any later character of an unquoted key: json5IdStart, digits, combining marks, connectors, ZWNJ and ZWJ.
bool json5IdContinue(char32_t c);
// White space between tokens: ASCII white space with VT and FF, NBSP, BOM, LS, PS and Unicode's space separators.
bool json5Space(char32_t c);

}  // namespace corvane::toolcfg
