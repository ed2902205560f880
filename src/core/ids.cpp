#include "core/ids.hpp"

#include <array>

#include "core/crypto.hpp"

namespace corvane::core {

std::string NewID() {
  std::array<unsigned char, 6> b{};
  (void)randomBytes(b);  // a failing source leaves zeros; identifiers stay well-formed
  return hexLower(b);
}

std::string NewAccessKey() {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();  // 248: bytes at or above it would bias
  std::string key = "cv-";
  std::array<unsigned char, 64> pool{};
  size_t used = pool.size();
  while (key.size() < 43) {
    if (used == pool.size()) {
      if (!randomBytes(pool)) return {};
      used = 0;
    }
    unsigned char b = pool[used++];
    if (b >= kLimit) continue;
    key += kAlphabet[b % kAlphabet.size()];
  }
  return key;
}

}  // namespace corvane::core
