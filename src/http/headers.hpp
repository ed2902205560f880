#pragma once
// Header fields in arrival order; names compare without regard to letter case.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strings.hpp"

namespace corvane::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, or empty text.
  std::string_view get(std::string_view name) const {
    for (const auto& [k, v] : fields_) {
      if (core::equalFoldASCII(k, name)) return v;
    }
    return {};
  }
  bool has(std::string_view name) const {
    for (const auto& f : fields_) {
      if (core::equalFoldASCII(f.first, name)) return true;
    }
    return false;
  }
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  void set(std::string name, std::string value) {
    del(name);
    add(std::move(name), std::move(value));
  }
  void del(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return core::equalFoldASCII(f.first, name); });
  }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

}  // namespace corvane::http
