// Privacy items: normalisation, replacement assignment and validation of the item list.

#include <map>
#include <set>

#include "config/config.hpp"
#include "core/crypto.hpp"
#include "core/strings.hpp"

namespace corvane::config {
namespace {

constexpr std::string_view kTypes[] = {"server_ip", "server_password", "key", "other"};

bool validType(std::string_view t) {
  for (auto k : kTypes) {
    if (t == k) return true;
  }
  return false;
}

void normItem(PrivacyItem& it) {
  it.name = core::trimmed(it.name);
  it.value = core::trimmed(it.value);
  it.type = core::toLowerUnicode(core::trimSpace(it.type));
  it.replace_mode = core::toLowerUnicode(core::trimSpace(it.replace_mode));
  if (!validType(it.type)) it.type = "other";
  if (it.type == "other") {
    if (it.replace_mode != "md5" && it.replace_mode != "manual") it.replace_mode = "md5";
  } else {
    it.replace_mode.clear();
  }
}

template <class Fn>
void eachItem(Privacy& p, Fn fn) {
  for (auto& it : p.items) fn(it);
  for (auto& it : p.Derived) fn(it);
}

// Keys, passwords and md5 replacements depend only on the value; server addresses are numbered in configuration
// order among the addresses not already taken, so they come second.
void assignReplacements(Privacy& p) {
  std::set<std::string> used;
  std::map<std::string, std::string> seen;  // value -> replacement
  eachItem(p, [&](PrivacyItem& it) {
    if (it.value.empty() || it.type == "server_ip") return;
    if (auto s = seen.find(it.value); s != seen.end()) {
      it.replacement = s->second;
      return;
    }
    if (it.type == "other" && it.replace_mode == "manual") {
      it.replacement = core::trimmed(it.replacement);
    } else {
      it.replacement = core::md5Hex(it.value);
    }
    if (!it.replacement.empty()) used.insert(it.replacement);
    seen[it.value] = it.replacement;
  });
  int n = 0;
  eachItem(p, [&](PrivacyItem& it) {
    if (it.value.empty() || it.type != "server_ip") return;
    if (auto s = seen.find(it.value); s != seen.end()) {
      it.replacement = s->second;
      return;
    }
    std::string addr;
    do {
      addr = "192.0.2." + std::to_string(++n);
    } while (used.contains(addr));
    it.replacement = addr;
    used.insert(addr);
    seen[it.value] = addr;
  });
}

Error invalid(std::string msg) {
  return Error(ErrorKind::InvalidInput, std::move(msg));
}

bool manualReplacementOK(std::string_view r) {
  if (r.size() < 3 || r.size() > 64) return false;
  for (char c : r) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void normPrivacy(Privacy& p) {
  if (!p.hint) p.hint = true;
  if (!p.auto_) p.auto_ = PrivacyAuto{};
  eachItem(p, normItem);
  assignReplacements(p);
}

Status ValidatePrivacy(const Privacy& p) {
  using core::quote;
  for (size_t i = 0; i < p.items.size(); ++i) {
    const PrivacyItem& it = p.items[i];
    if (core::trimSpace(it.name).empty()) return invalid("存在未填名称的条目,请检查后重试");
    for (size_t j = 0; j < i; ++j) {
      if (p.items[j].name == it.name) return invalid(fmt::format("条目名称重复: {}", quote(it.name)));
    }
    if (core::trimSpace(it.value).empty()) return invalid(fmt::format("条目 {} 未填写敏感值", quote(it.name)));
    for (size_t j = 0; j < i; ++j) {
      if (p.items[j].value == it.value) {
        return invalid(
            fmt::format("敏感值重复登记:条目 {} 与 {} 的真实值相同", quote(p.items[j].name), quote(it.name)));
      }
    }
    if (!validType(it.type)) return invalid(fmt::format("条目 {} 的类型不合法: {}", quote(it.name), it.type));
    if (it.type == "other" && it.replace_mode == "manual") {
      if (it.replacement.empty()) return invalid(fmt::format("条目 {} 选择了手动替换值,但未填写", quote(it.name)));
      if (!manualReplacementOK(it.replacement)) {
        return invalid(fmt::format("条目 {} 的手动替换值字符集不合法,只允许字母/数字/._-,长度 3-64", quote(it.name)));
      }
      if (it.replacement == it.value) return invalid(fmt::format("条目 {} 的替换值不能与真实值相同", quote(it.name)));
    }
  }
  Privacy copy = p;
  normPrivacy(copy);
  for (size_t i = 0; i < copy.items.size(); ++i) {
    const auto& r = copy.items[i].replacement;
    if (r.empty()) continue;
    for (size_t j = 0; j < i; ++j) {
      if (copy.items[j].replacement == r) {
        return invalid(fmt::format("替换值冲突:{} 已被条目 {} 使用,条目 {} 请调整", quote(r), quote(copy.items[j].name),
                                   quote(copy.items[i].name)));
      }
    }
  }
  return Ok();
}

}  // namespace corvane::config
