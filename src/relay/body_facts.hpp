#pragma once

#include <string>
#include <string_view>

namespace corvane::relay {

// What the relay needs of a request body: the top-level "model" string (trimmed) and whether the top-level
// "stream" is true. Both stay empty/false when the body is not one valid JSON object.
struct BodyFacts {
  std::string model;
  bool stream = false;
};

// One validating pass over the bytes without building a document: a 1 MiB body costs no allocation.
BodyFacts inspectBody(std::string_view body);

}  // namespace corvane::relay
