#pragma once
// Proof that a server on a loopback port is a copy of this program holding our access key, without the key
// leaving this process: the starting copy sends a fresh random nonce, and the running copy answers with an
// HMAC-SHA256 over its own address and the nonce, keyed with its access key. A program squatting the port cannot
// answer (it has no key), and cannot pass on the answer of a real copy elsewhere either, since that one covers
// the other copy's own address.

#include <functional>
#include <string>
#include <string_view>

#include "http/handler.hpp"

namespace corvane::desktop {

inline constexpr std::string_view kProofPath = "/corvane-instance";

// Lower-case hexadecimal HMAC-SHA256 keyed with `key` over "corvane-instance\n" + origin + "\n" + nonce.
std::string instanceProof(std::string_view key, std::string_view origin, std::string_view nonce);

// Answers GET kProofPath?nonce=<32 to 128 hexadecimal digits> with {"proof": …} for `origin` ("http://127.0.0.1:
// <port>", the address this server listens on), keyed with what `key` gives at that moment: 404 without a key,
// 400 for a missing or malformed nonce. Every other request goes to `next`. Needs no access key itself: the
// answer gives nothing away.
http::Handler withInstanceProof(http::Handler next, std::string origin, std::function<std::string()> key);

}  // namespace corvane::desktop
