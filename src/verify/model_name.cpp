#include "verify/model_name.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/strings.hpp"

namespace corvane::verify {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// Consumes a run of at least one digit from the front of `s`.
bool eatDigits(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  s.remove_prefix(n);
  return n > 0;
}

// A date stamp such as 20241022, 0613 or 2024: 4 to 8 digits.
bool isDateSeg(std::string_view s) { return s.size() >= 4 && s.size() <= 8 && allDigits(s); }

// 7b, 1.5b, 350m
bool isParamSize(std::string_view s) {
  if (s.size() < 2 || (s.back() != 'b' && s.back() != 'm')) return false;
  s.remove_suffix(1);
  if (!eatDigits(s)) return false;
  if (s.empty()) return true;
  if (s.front() != '.') return false;
  s.remove_prefix(1);
  return eatDigits(s) && s.empty();
}

bool isQuantisation(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kWords = {"int2", "int4", "int8", "fp4",  "fp8",  "bf16",
                                                                "f16",  "awq",  "gptq", "gguf", "exl2", "mlx"};
  if (std::find(kWords.begin(), kWords.end(), s) != kWords.end()) return true;
  if (s.size() >= 2 && s[0] == 'q' && s[1] >= '2' && s[1] <= '8') {  // q4, q4_k_m
    std::string_view rest = s.substr(2);
    if (rest.empty()) return true;
    if (rest.front() != '_' || rest.size() == 1) return false;
    rest.remove_prefix(1);
    return std::all_of(rest.begin(), rest.end(), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); });
  }
  if (s.size() >= 4 && s[0] == 'w') {  // w4a16
    std::string_view rest = s.substr(1);
    if (!eatDigits(rest) || rest.empty() || rest.front() != 'a') return false;
    rest.remove_prefix(1);
    return eatDigits(rest) && rest.empty();
  }
  return false;
}

std::vector<std::string_view> splitDash(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dash = s.find('-', start);
    out.push_back(s.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return out;
    start = dash + 1;
  }
}

}  // namespace

std::string canonModel(std::string_view name) {
  std::string s = core::toLowerUnicode(core::trimSpace(name));
  if (size_t slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  if (size_t at = s.find('@'); at != std::string::npos) s.erase(at);
  if (s.size() >= 7 && s.ends_with("-latest")) s.erase(s.size() - 7);
  auto segs = splitDash(s);
  while (segs.size() > 1) {
    std::string_view last = segs.back();
    // A trailing "-08-06" of "2024-08-06" arrives as two-digit segments after a numeric one.
    const bool date_part = last.size() == 2 && allDigits(last) && segs.size() >= 3 && allDigits(segs[segs.size() - 2]);
    if (!isDateSeg(last) && !date_part) break;
    segs.pop_back();
  }
  std::string out;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += '-';
    out += segs[i];
  }
  return out;
}

bool isDowngradeSeg(std::string_view seg) {
  static constexpr std::array<std::string_view, 15> kSizeWords = {
      "mini",  "nano", "lite",  "light", "flash",   "turbo",     "haiku", "small",
      "tiny",  "micro", "air",  "distill", "distilled", "instant", "fast"};
  if (std::find(kSizeWords.begin(), kSizeWords.end(), seg) != kSizeWords.end()) return true;
  return isParamSize(seg) || isQuantisation(seg);
}

ModelMatch compareModels(std::string_view requested, std::string_view echoed) {
  const std::string a = canonModel(requested);
  const std::string b = canonModel(echoed);
  if (a.empty() || b.empty()) return ModelMatch::Mismatch;
  if (a == b) return ModelMatch::Same;
  const std::string& shorter = b.size() < a.size() ? b : a;
  const std::string& longer = b.size() < a.size() ? a : b;
  const std::string prefix = shorter + "-";
  if (!longer.starts_with(prefix)) return ModelMatch::Mismatch;
  for (std::string_view seg : splitDash(std::string_view(longer).substr(prefix.size()))) {
    if (isDowngradeSeg(seg)) return ModelMatch::Mismatch;
  }
  return ModelMatch::Alias;
}

}  // namespace corvane::verify
