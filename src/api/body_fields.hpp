#pragma once
// Typed, optional keys of a management request's JSON object. Keys match without regard to letter case (an exact
// match wins), unknown keys are ignored, and an absent key and a null are the same. A value of the wrong type is
// an InvalidInput error naming the key: the whole body is refused, as a decoder into a typed record refuses it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::api {

class BodyFields {
 public:
  // The body must be a JSON object.
  static Result<BodyFields> of(const json::value& body);

  Status text(std::string_view key, std::optional<std::string>& out) const;
  Status boolean(std::string_view key, std::optional<bool>& out) const;
  // A whole number (10 and 10.0 alike); fractions and numbers beyond 64 bits are refused.
  Status integer(std::string_view key, std::optional<int64_t>& out) const;
  // A list of texts (a null entry reads as empty text).
  Status texts(std::string_view key, std::optional<std::vector<std::string>>& out) const;
  // The raw value, for records with their own decoder; nullptr when absent or null.
  const json::value* find(std::string_view key) const;

 private:
  explicit BodyFields(const json::object& o) : o_(&o) {}
  const json::object* o_;
};

}  // namespace corvane::api
