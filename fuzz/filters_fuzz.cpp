// However an answer is cut into pieces, the pieces' results and the flush add up to the restoration of the
// whole answer at once, with and without the UTF-8 guard and for the JSON-encoding variant.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "privacy/filter.hpp"

using namespace corvane::privacy;

namespace {

const std::map<std::string, std::string> kPairs = {
    {"10.0.0.1", "203.0.113.138"},          {"10.0.0.12", "203.0.113.9"},   {"u1x@d2.example", "bob@corp.io"},
    {"h3k.example:443", "db.internal:443"}, {"h3k.example", "db.internal"}, {"秘钥1", "真\"值\\"}};

std::unique_ptr<Filter> make(int kind) {
  switch (kind) {
    case 0:
      return std::make_unique<literalFilter>(kPairs);
    case 1:
      return std::make_unique<runeFilter>(std::make_unique<literalFilter>(kPairs));
    default: {
      std::map<std::string, std::string> emit;
      for (const auto& [k, v] : kPairs) emit[k] = "<" + v + ">";
      return std::make_unique<literalFilter>(kPairs, emit);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int kind = in.ConsumeIntegralInRange(0, 2);
  std::vector<std::string> pieces;
  while (in.remaining_bytes() > 0) {
    pieces.push_back(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 24)));
  }

  auto whole = make(kind);
  std::string all;
  for (const auto& p : pieces) all += p;
  const std::string want = restoreWhole(*whole, all);

  auto split = make(kind);
  std::string got;
  for (const auto& p : pieces) got += split->Write(p);
  got += split->Flush();
  if (got != want) std::abort();
  return 0;
}
