/*
 * Derives substitute values from a hash of the real value. A retry number can be added to the
 * hashed text, so a caller can ask for a different candidate for the same value. Each generator
 * maps the hash into documentation or reserved forms: 203.0.113 and 198.51.100 addresses, 2001:db8
 * addresses, .example names and 02:00:00 MACs.
 */
#include "privacy/pseudonyms.hpp"

#include <fmt/format.h>

#include "core/crypto.hpp"

namespace corvane::privacy {
namespace {

std::string withRetry(std::string_view value, int retry) {
  std::string v(value);
  // Retry 0 hashes the value alone; retry 2 hashes "value~2".
  if (retry > 0) v += fmt::format("~{}", retry);
  return v;
}

uint64_t hashOf(std::string_view value, int retry) {
  return core::fnv1a64(withRetry(value, retry));
}

bool dottedDecimal(std::string_view host) {
  bool digit = false;
  for (char c : host) {
    if (c == '.') continue;
    if (c < '0' || c > '9') return false;
    digit = true;
  }
  return digit;
}

}  // namespace

std::string base36(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // For example, 1295 gives "zz" (35·36 + 35).
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), kDigits[v % 36]);
    v /= 36;
  }
  return out;
}

std::string pseudoIPv4(std::string_view value, int retry) {
  // 508 slots: 0..253 give 203.0.113.1..254, and 254..507 give 198.51.100.1..254.
  const uint64_t r = hashOf(value, retry) % 508;
  if (r < 254) return fmt::format("203.0.113.{}", r + 1);
  return fmt::format("198.51.100.{}", r - 253);
}

std::string pseudoIPv6(std::string_view value, int retry) {
  return fmt::format("2001:db8::{:x}", hashOf(value, retry) % 65536);
}

std::string pseudoEmail(std::string_view value, int retry) {
  const uint64_t h = hashOf(value, retry);
  return fmt::format("u{}@d{}.example", base36(h % 4294967295ull), base36((h >> 32) % 16777215ull));
}

std::string pseudoPhone(std::string_view value, int retry) {
  const uint64_t h = hashOf(value, retry);
  // Eleven digits: "12", one digit from 1 to 9, then eight zero-padded digits.
  return fmt::format("12{}{:08}", (h >> 48) % 9 + 1, h % 100000000ull);
}

std::string pseudoMAC(std::string_view value, int retry) {
  const uint64_t h = hashOf(value, retry);
  return fmt::format("02:00:00:{:02x}:{:02x}:{:02x}", (h >> 40) & 0xFF, (h >> 24) & 0xFF, h & 0xFF);
}

std::string pseudoKey(std::string_view value, int retry) {
  return core::md5Hex(withRetry(value, retry));
}

std::string pseudoHostName(std::string_view value, int retry) {
  return fmt::format("h{}.example", base36(hashOf(value, retry) % 16777215ull));
}

std::string pseudoHostPort(std::string_view value, int retry) {
  const size_t colon = value.rfind(':');
  const std::string_view host = value.substr(0, colon);
  // Without a colon the whole value is the host and the port is empty.
  const std::string_view port = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  // A numeric host is mapped with pseudoIPv4 of the host alone; a named host is hashed together
  // with its port.
  if (dottedDecimal(host)) return fmt::format("{}:{}", pseudoIPv4(host, retry), port);
  return fmt::format("h{}.example:{}", base36(hashOf(value, retry) % 16777215ull), port);
}

bool isPseudoIPv4(std::string_view t) {
  return t.starts_with("203.0.113.") || t.starts_with("198.51.100.") || t.starts_with("198.18.") ||
         t.starts_with("198.19.");
}

std::string fallbackReplace(std::string_view sample, uint64_t n) {
  // Fills 198.18/15: bit 16 of n picks 18 or 19, and the next two bytes become the last two
  // octets. For example, n = 0x10203 gives 198.19.2.3.
  if (isPseudoIPv4(sample)) return fmt::format("198.{}.{}.{}", 18 + ((n >> 16) % 2), (n >> 8) & 255, n & 255);
  if (sample.starts_with("2001:db8:")) return fmt::format("2001:db8:1::{:x}", n);
  // Empty for a sample of any other form.
  return {};
}

}  // namespace corvane::privacy
