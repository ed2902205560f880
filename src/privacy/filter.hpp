#pragma once
// Restores pseudonyms in an answer that arrives in pieces. Not thread-safe: one answer, one thread.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::privacy {

class Filter {
 public:
  virtual ~Filter() = default;
  // Takes the next piece; returns what can be passed on now. Holds back at most one partial pseudonym.
  virtual std::string Write(std::string_view piece) = 0;
  // The answer is complete: returns everything still held back, restored. The filter is empty afterwards.
  virtual std::string Flush() = 0;
};

// A whole answer through `f`: Write, then Flush — in that order, which `f.Write(x) + f.Flush()` does not promise.
inline std::string restoreWhole(Filter& f, std::string_view whole) {
  std::string out = f.Write(whole);
  out += f.Flush();
  return out;
}

// A filter that can tell its pairs (pseudonym -> real value), so that callers can build further filters, one
// per text field of an event stream.
class FilterPairs {
 public:
  virtual ~FilterPairs() = default;
  virtual const std::map<std::string, std::string>& Pairs() const = 0;
};

// Restores nothing.
class nopFilter final : public Filter {
 public:
  std::string Write(std::string_view piece) override { return std::string(piece); }
  std::string Flush() override { return {}; }
};

// The restoring filter: every pseudonym that is not glued to a word character becomes its real value. Holds back
// at most the longest pseudonym less one byte, or one whole pseudonym at the very end until the next byte shows
// what follows it.
class literalFilter final : public Filter, public FilterPairs {
 public:
  // `pairs`: pseudonym -> real value. A filter for raw JSON passes `emit` as well: each pseudonym as it is written
  // inside a JSON string -> the real value written the same way; those are then what is searched and written,
  // while Pairs() still tells the plain pairs.
  explicit literalFilter(std::map<std::string, std::string> pairs, std::map<std::string, std::string> emit = {});

  std::string Write(std::string_view piece) override;
  std::string Flush() override;
  const std::map<std::string, std::string>& Pairs() const override { return pairs_; }

 private:
  struct Found {
    size_t start = 0, len = 0;
    bool incomplete = false;
    const std::string* pattern = nullptr;
  };
  static constexpr size_t kUnknown = static_cast<size_t>(-2);  // not searched yet (npos: none)
  bool findNext(size_t from, bool final, Found& f, std::vector<size_t>& next) const;
  std::string drain(bool final);
  // The starts of pending_'s tails that are the beginning of a longer pseudonym, ascending.
  std::vector<size_t> partialTails() const;
  const std::string& out(const std::string& pattern) const;
  std::string fixTruncatedTail(std::string result) const;

  const std::map<std::string, std::string> pairs_;
  const std::map<std::string, std::string> emit_;
  const bool has_emit_;
  std::vector<std::string> patterns_;  // longest first
  size_t max_len_ = 1;
  std::string pending_;
  char prev_ = '\0';  // the last byte already passed on: the byte before pending_ for the word-boundary test
};

// Never splits a UTF-8 sequence between two results.
class runeFilter final : public Filter {
 public:
  explicit runeFilter(std::unique_ptr<Filter> inner) : inner_(std::move(inner)) {}
  std::string Write(std::string_view piece) override;
  std::string Flush() override;

 private:
  std::string takeComplete();
  std::unique_ptr<Filter> inner_;
  std::string partial_;
};

// The end of a replacement cut to fit: no dangling escape, no half "\u" escape, no broken UTF-8.
std::string trimBrokenTail(std::string text);

}  // namespace corvane::privacy
