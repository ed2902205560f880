#pragma once
// Rewrites a few settings of a TOML text in place, keeping everything else as it is.

#include <string>
#include <string_view>
#include <vector>

#include "toolcfg/toml.hpp"

namespace corvane::toolcfg {

struct TOMLEdit {
  TOMLValues top_level;                      // key → complete TOML value (already quoted) of the root table
  TOMLPath table;                            // the one table to edit, e.g. {"model_providers", "corvane"}
  TOMLValues table_values;                   // key → complete TOML value inside that table
  std::vector<std::string> table_key_order;  // order of table keys that have to be added
  std::vector<std::string> table_remove;     // keys dropped from that table
};

// The table is found in whatever form the file gives it, and edited in that form, so that it is never defined a
// second time (which TOML parsers, and Codex, refuse):
//   - under its own header [a.b]: missing keys go at the end of its first occurrence;
//   - as dotted keys (`a.b.k = v` in the root or `b.k = v` under [a]): missing keys as more dotted keys after
//     the last one;
//   - as an inline table (`b = { ... }` under [a], `a.b = { ... }`, or inside `a = { b = { ... } }`): missing
//     keys go into it;
//   - inside an inline table of a table above it (`a = { other = { ... } }`): added to that inline table;
//   - nowhere: a new header and its keys at the end, after one blank line.
// A rewritten pair of the document becomes `key = value` on one line (its indentation, trailing comment and the
// further lines of a multi-line value go), keeping the key as written; in an inline table only the value is
// replaced. Missing root keys go just before the first header (sorted). Keys the edit writes anew are bare when
// they can be and quoted otherwise. CR LF becomes LF and the result ends with a line feed.
std::string editTOML(std::string_view text, const TOMLEdit& edit);

}  // namespace corvane::toolcfg
