#pragma once
// Rewrites a few settings of a TOML text in place, keeping every other line as it is.

#include <string>
#include <string_view>
#include <vector>

#include "toolcfg/toml.hpp"

namespace corvane::toolcfg {

struct TOMLEdit {
  TOMLValues top_level;                      // key → complete TOML value (already quoted) before the first header
  std::string table;                         // name of the one table to edit, e.g. "model_providers.corvane"
  TOMLValues table_values;                   // key → complete TOML value inside that table
  std::vector<std::string> table_key_order;  // order of table keys that have to be added
  std::vector<std::string> table_remove;     // keys dropped from that table
};

// Rewritten key lines lose their indentation and trailing comment (and a multi-line value goes with its key);
// missing top-level keys go just before the first header (sorted), missing table keys at the end of the table's
// first occurrence, a missing table at the end after one blank line. CR LF becomes LF and the result ends with a
// line feed.
std::string editTOML(std::string_view text, const TOMLEdit& edit);

}  // namespace corvane::toolcfg
