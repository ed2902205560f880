#pragma once

#include <string_view>

namespace corvane::desktop {

// Whether a copy of this program that holds `key` serves at "host:port": asked for the proof of
// desktop/instance_proof.hpp with a fresh nonce, within 700 ms and without any proxy, it answers with the proof
// for that very address. Without a key nothing can be proven: false. A page that only looks like ours (its
// title, its text) proves nothing.
bool provesOurInstance(std::string_view hostport, std::string_view key);

}  // namespace corvane::desktop
