#pragma once
// Stable pseudonyms of the automatic detectors: pure functions of the real value, in reserved ranges of the same
// shape (documentation IP ranges, the reserved "example" domain, locally administered MAC addresses, a phone
// prefix outside the mobile pattern). `retry` > 0 asks for the retry pseudonym "~retry" used when the first one
// is taken within a call.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::privacy {

std::string pseudoIPv4(std::string_view value, int retry = 0);
std::string pseudoIPv6(std::string_view value, int retry = 0);
std::string pseudoEmail(std::string_view value, int retry = 0);
std::string pseudoPhone(std::string_view value, int retry = 0);
std::string pseudoMAC(std::string_view value, int retry = 0);
std::string pseudoKey(std::string_view value, int retry = 0);
std::string pseudoHostName(std::string_view value, int retry = 0);
// "host:port": a dotted-decimal host keeps its pseudo address; a named host hashes host and port together.
std::string pseudoHostPort(std::string_view value, int retry = 0);

using Generator = std::string (*)(std::string_view, int);

bool isPseudoIPv4(std::string_view text);
// The n-th fallback pseudonym after the retries ran out: IPv4 and IPv6 samples only; empty for other kinds.
std::string fallbackReplace(std::string_view sample, uint64_t n);

std::string base36(uint64_t v);

}  // namespace corvane::privacy
