#pragma once
// The console's window shows one origin only: the server that start-up checked. The access key goes into that
// origin's documents and nowhere else, and a link to any other address opens in the default browser instead of
// the window, so that no other page ever runs where the key is handed out.

#include <string>
#include <string_view>

#include "platform/desktop_shell.hpp"

namespace corvane::desktop {

// "scheme://host[:port]" of an http or https address, scheme and host in lower case and a default port left
// out; the inner address's for a blob: address. Empty for anything else or an address that does not parse.
std::string originOf(std::string_view url);

// Where a navigation of the window to `url` goes, the window's origin being `origin` (as originOf gives it):
// the same origin stays (an address with user information does not: it only looks like ours); another http or
// https address goes to the default browser; anything else (file:, data:, about:, another scheme) is refused.
platform::WindowNavigation navigationFor(std::string_view url, std::string_view origin);

}  // namespace corvane::desktop
