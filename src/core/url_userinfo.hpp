#pragma once
// Credentials written into an address ("http://user:pass@host"). A channel's base URL may carry them, and the
// address is shown in the console, in errors sent to model clients, in the call history and in the log: every one
// of those shows it through maskURLUserinfo. The stored configuration keeps the address whole: it is the
// credential.

#include <string>
#include <string_view>

namespace corvane::core {

inline constexpr std::string_view kUserinfoMask = "****";

// `url` with the password of its userinfo replaced by "****" ("http://user:****@host/v1"), or the whole userinfo
// when it has no password (a lone user name is often a token: "http://****@host"). A URL without userinfo comes
// back unchanged.
std::string maskURLUserinfo(std::string_view url);

// What to store for an address sent back by the console: when `incoming` carries the masked userinfo of `stored`
// (the user left it as shown), the stored userinfo takes its place; otherwise `incoming` as it is.
std::string keepMaskedUserinfo(std::string_view incoming, std::string_view stored);

}  // namespace corvane::core
