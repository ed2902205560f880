#pragma once
// The client tools whose configuration Corvane can write, in the order the console lists them.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace corvane::toolcfg {

struct Info {
  std::string id;
  std::string name;
  std::string desc;
  std::vector<std::string> files;  // as shown to the user, "~/" form
};

const std::vector<Info>& catalogue();
// nullptr for an id that is not in the catalogue.
const Info* findTool(std::string_view id);

// {"id", "name", "desc", "files"}.
json::object infoJSON(const Info& info);

}  // namespace corvane::toolcfg
