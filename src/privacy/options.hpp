#pragma once
// The redaction options of the configuration's privacy record.

#include <optional>
#include <vector>

#include "config/records.hpp"
#include "privacy/redactor.hpp"

namespace corvane::privacy {

struct Options {
  std::vector<Pair> pairs;
  std::optional<AutoOptions> auto_;
};

// Enabled items (then the derived ones) with a value and a replacement; the detectors when auto is on.
Options privacyOptions(const config::Privacy& p);

}  // namespace corvane::privacy
