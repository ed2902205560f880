#pragma once
// Restores pseudonyms in an answer that arrives in pieces. Not thread-safe: one answer, one thread.

#include <string>
#include <string_view>

namespace corvane::privacy {

class Filter {
 public:
  virtual ~Filter() = default;
  // Takes the next piece; returns what can be passed on now. Holds back at most one partial pseudonym.
  virtual std::string Write(std::string_view piece) = 0;
  // The answer is complete: returns everything still held back, restored. The filter is empty afterwards.
  virtual std::string Flush() = 0;
};

}  // namespace corvane::privacy
