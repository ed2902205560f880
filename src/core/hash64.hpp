#pragma once
// XXH64: a fast, well-mixed 64-bit hash (not a cryptographic one) for identifying large texts in memory. It reads
// 32 bytes a step in four independent lanes, several times faster than std::hash on long inputs.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::core {

namespace hash64_detail {
inline constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
                          kP4 = 0x85EBCA77C2B2AE63ull, kP5 = 0x27D4EB2F165667C5ull;

inline uint64_t read64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only, like the rest of the program
}
inline uint32_t read32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t round(uint64_t acc, uint64_t input) {
  return std::rotl(acc + input * kP2, 31) * kP1;
}
inline uint64_t merge(uint64_t h, uint64_t lane) {
  return (h ^ round(0, lane)) * kP1 + kP4;
}
}  // namespace hash64_detail

inline uint64_t hash64(std::string_view text, uint64_t seed = 0) {
  using namespace hash64_detail;
  const char* p = text.data();
  const char* const end = p + text.size();
  uint64_t h;
  if (text.size() >= 32) {
    uint64_t v1 = seed + kP1 + kP2, v2 = seed + kP2, v3 = seed, v4 = seed - kP1;
    for (const char* const limit = end - 32; p <= limit; p += 32) {
      v1 = round(v1, read64(p));
      v2 = round(v2, read64(p + 8));
      v3 = round(v3, read64(p + 16));
      v4 = round(v4, read64(p + 24));
    }
    h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
    h = merge(merge(merge(merge(h, v1), v2), v3), v4);
  } else {
    h = seed + kP5;
  }
  h += text.size();
  // Counted by what is left, not by p + 8 <= end: a pointer past the end (or an offset from an empty text's null)
  // is undefined even when never read through.
  for (; end - p >= 8; p += 8) h = std::rotl(h ^ round(0, read64(p)), 27) * kP1 + kP4;
  if (end - p >= 4) {
    h = std::rotl(h ^ (read32(p) * kP1), 23) * kP2 + kP3;
    p += 4;
  }
  for (; p < end; ++p) h = std::rotl(h ^ (static_cast<unsigned char>(*p) * kP5), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

}  // namespace corvane::core
