// Any upstream event stream, cut anywhere, through the three stream rewriters: no crash, no sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "privacy/sse_rewriter.hpp"

using namespace corvane::privacy;

namespace {

// The last pair's second text holds double quotes.
const Pairs kPairs = {{"203.0.113.138", "10.0.0.1"}, {"u1x@d2.example", "bob@corp.io"}, {"K0", "sk-\"live\""}};

template <class Rewriter, class... Args>
void run(const std::vector<std::string>& pieces, Args&&... args) {
  std::string out;
  // The sink appends each emitted chunk to out, which is never checked: only crashes and sanitizer
  // reports count. Extra arguments go to the constructor, such as the protocol name for
  // sseEventRewriter.
  Rewriter r([&](std::string_view b) { out.append(b); }, kPairs, std::forward<Args>(args)...);
  for (const auto& p : pieces) r.feed(p);
  r.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The style byte comes off the input first, so every byte after it goes into the pieces.
  const int style = in.ConsumeIntegralInRange(0, 2);
  std::vector<std::string> pieces;
  while (in.remaining_bytes() > 0) {
    // Each piece asks for 1 to 64 bytes; the last gets fewer when the input runs out. Cuts can
    // fall anywhere, even inside a line or a UTF-8 sequence.
    pieces.push_back(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 64)));
  }
  switch (style) {
    case 0:
      run<sseEventRewriter>(pieces, "anthropic");
      break;
    case 1:
      run<sseEventRewriter>(pieces, "responses");
      break;
    // Styles 2 and up use the chat rewriter, which takes no protocol name.
    default:
      run<sseChatRewriter>(pieces);
  }
  return 0;
}
