/*
 * Turns the privacy record into redaction options: trimmed, enabled pairs from items and then from
 * Derived, in that order, plus the detector switches only when auto is on.
 */
#include "privacy/options.hpp"

#include "core/strings.hpp"

namespace corvane::privacy {

Options privacyOptions(const config::Privacy& p) {
  Options o;
  for (const auto* list : {&p.items, &p.Derived}) {
    for (const auto& it : *list) {
      const std::string value = core::trimmed(it.value), rep = core::trimmed(it.replacement);
      if (it.enabled && !value.empty() && !rep.empty()) o.pairs.push_back({value, rep});
    }
  }
  if (p.AutoOn()) {
    const auto& a = *p.auto_;
    o.auto_ = AutoOptions{a.ipv4, a.ipv6, a.email, a.phone, a.mac, a.key, a.host_port};
  }
  return o;
}

}  // namespace corvane::privacy
