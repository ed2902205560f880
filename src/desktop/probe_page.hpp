#pragma once

#include <string_view>

namespace corvane::desktop {

// Whether an instance of this program answers at "host:port": its home page, fetched within 700 ms without any
// proxy, carries "Corvane" or "本地模型中转" in the first read of its body.
bool probeOurPage(std::string_view hostport);

}  // namespace corvane::desktop
