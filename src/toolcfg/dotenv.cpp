/*
 * Reads and rewrites dotenv text after first turning every CR LF and every lone CR into LF. A
 * Scanner then indexes the line starts and matches assignments line by line. Scanner::all walks
 * the lines, and when an assignment matches it resumes after the last line that the value covers,
 * so lines inside a multi-line quoted value are never read as assignments. dotenvValue keeps the
 * last match of a key. editDotenv maps each assignment to its first line and copies the text line
 * by line, putting lines built by dotenvQuote in place of the matches.
 */
#include "toolcfg/dotenv.hpp"

#include <algorithm>
#include <map>

namespace corvane::toolcfg {

namespace {

// One assignment as dotenv matches it: the key, whether `export` stood before it, the lines it covers (a quoted
// value may run over several) and the value it gives.
struct Assignment {
  std::string key;
  bool exported = false;
  // Line indexes into the Scanner's lines, both inclusive; all() and editDotenv resume after
  // last_line.
  size_t first_line = 0, last_line = 0;
  std::string value;
};

bool lineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
// After normalized() the only line break left is LF, so this is lineSpace plus LF.
bool anySpace(char c) {
  return lineSpace(c) || c == '\n';
}
// dotenv's key characters: JavaScript's \w, ".", "-".
bool keyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}
bool quoteChar(char c) {
  return c == '\'' || c == '"' || c == '`';
}

// CR LF and a lone CR each become one LF, so the Scanner only has to look for '\n': "a\r\r\nb"
// becomes "a\n\nb".
std::string normalized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

class Scanner {
 public:
  explicit Scanner(const std::string& text) : t_(text) {
    // A final LF opens no empty last line, so "A=1\n" has one line.
    line_starts_.push_back(0);
    for (size_t i = 0; i < t_.size(); ++i) {
      if (t_[i] == '\n' && i + 1 < t_.size()) line_starts_.push_back(i + 1);
    }
    // Empty text has no lines at all, so the start pushed above is dropped.
    if (t_.empty()) line_starts_.clear();
  }

  std::vector<Assignment> all() const {
    std::vector<Assignment> out;
    for (size_t line = 0; line < line_starts_.size(); ++line) {
      if (auto a = at(line)) {
        // Jumps over the lines a multi-line quoted value covers; the loop's increment then moves
        // past its last line.
        line = a->last_line;
        out.push_back(std::move(*a));
      }
    }
    return out;
  }

  size_t lines() const { return line_starts_.size(); }
  std::string_view line(size_t i) const {
    const size_t begin = line_starts_[i];
    const size_t end = t_.find('\n', begin);
    // The line without its LF; the last line may run to the end of the text.
    return std::string_view(t_).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }

 private:
  size_t n() const { return t_.size(); }

  size_t lineOf(size_t pos) const {
    // The last line start not after pos is the line holding pos; a LF belongs to the line it ends.
    return static_cast<size_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), pos) - line_starts_.begin()) -
           1;
  }

  // What may follow a closing quote: blanks, then the end of the line or a comment.
  bool closes(size_t after) const {
    while (after < n() && lineSpace(t_[after])) ++after;
    return after >= n() || t_[after] == '\n' || t_[after] == '#';
  }

  // The closing quote of the value opened at `open`: the furthest quote that may close it, reaching over quotes
  // escaped by a backslash and stopping at the first one that is not (dotenv's greedy match backtracks to it).
  std::optional<size_t> closingQuote(size_t open) const {
    const char q = t_[open];
    std::optional<size_t> best;
    for (size_t j = open + 1; j < n(); ++j) {
      if (t_[j] != q) continue;
      if (closes(j + 1)) best = j;
      // The scan goes on only past quotes preceded by a backslash: in 'a\' b' # note, the escaped
      // quote is followed by b and cannot close, and the scan stops at the next quote, which is
      // followed by a comment and ends the value.
      if (!(j - 1 > open && t_[j - 1] == '\\')) break;
    }
    return best;
  }

  // The assignment beginning on the line, trying `export KEY` before a key named "export".
  std::optional<Assignment> at(size_t line) const {
    size_t p = line_starts_[line];
    while (p < n() && lineSpace(t_[p])) ++p;
    // In `export = 1` no key follows the blank, so the line is read again with "export" as the
    // key.
    if (t_.compare(p, 6, "export") == 0 && p + 6 < n() && lineSpace(t_[p + 6])) {
      size_t k = p + 6;
      while (k < n() && lineSpace(t_[k])) ++k;
      if (auto a = from(line, k, true)) return a;
    }
    return from(line, p, false);
  }

  std::optional<Assignment> from(size_t line, size_t p, bool exported) const {
    size_t k = p;
    while (k < n() && keyChar(t_[k])) ++k;
    if (k == p) return std::nullopt;
    Assignment a;
    a.key = t_.substr(p, k - p);
    a.exported = exported;
    a.first_line = line;

    size_t v;
    size_t s = k;
    while (s < n() && lineSpace(t_[s])) ++s;
    // '=' may have blanks before it, but ':' must follow the key directly and be followed by a
    // blank or LF: "URL: x" assigns, "URL:x" does not.
    if (s < n() && t_[s] == '=') {
      v = s + 1;
    } else if (k + 1 < n() && t_[k] == ':' && anySpace(t_[k + 1])) {
      v = k + 2;
    } else {
      return std::nullopt;
    }

    std::string raw;
    size_t last = v;
    size_t w = v;
    while (w < n() && anySpace(t_[w])) ++w;
    std::optional<size_t> close;
    // Blanks and LFs before the value are skipped only to find an opening quote; a bare value runs
    // from v to '#' or the line's end, so "A= x # c" gives " x " for valueOf to trim.
    if (w < n() && quoteChar(t_[w])) close = closingQuote(w);
    if (close) {
      raw = t_.substr(w, *close - w + 1);
      last = *close;
    } else {
      size_t e = v;
      while (e < n() && t_[e] != '#' && t_[e] != '\n') ++e;
      raw = t_.substr(v, e - v);
    }
    // For "A=" at the end of the text, last equals n(), so it is clamped to the last character.
    a.last_line = lineOf(std::min(last, n() - 1));
    a.value = valueOf(raw);
    return a;
  }

  static std::string valueOf(std::string_view raw) {
    while (!raw.empty() && anySpace(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && anySpace(raw.back())) raw.remove_suffix(1);
    const char first = raw.empty() ? '\0' : raw.front();
    std::string value(raw);
    // Quotes are stripped only when both ends hold the same one; the \n and \r escapes are turned
    // into breaks whenever the trimmed value begins with a double quote.
    if (raw.size() >= 2 && quoteChar(first) && raw.back() == first) value = std::string(raw.substr(1, raw.size() - 2));
    if (first == '"') {
      std::string out;
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == 'n' || value[i + 1] == 'r')) {
          out += value[i + 1] == 'n' ? '\n' : '\r';
          ++i;
        } else {
          out += value[i];
        }
      }
      value = std::move(out);
    }
    return value;
  }

  // Refers to the caller's string, which must outlive the Scanner.
  const std::string& t_;
  std::vector<size_t> line_starts_;
};

}  // namespace

std::optional<std::string> dotenvValue(std::string_view text, std::string_view key) {
  const std::string t = normalized(text);
  std::optional<std::string> found;
  for (auto& a : Scanner(t).all()) {
    // A later assignment of the key replaces an earlier one, so the last one wins.
    if (a.key == key) found = std::move(a.value);
  }
  return found;
}

Result<std::string> dotenvQuote(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    return Error(ErrorKind::InvalidInput, "值含换行,.env 的一行写不下");
  }
  // Bare only for non-empty printable ASCII without blanks, '#', backslash or quotes; the empty
  // value and "a b" both get quotes.
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '#' && c != '\\' && !quoteChar(c);
  });
  if (plain) return std::string(value);
  // Single quotes keep every character as it stands, so they come first whenever the value holds
  // none.
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  // Inside double quotes dotenv turns \n and \r into line breaks.
  if (value.find('"') == std::string_view::npos && value.find("\\n") == std::string_view::npos &&
      value.find("\\r") == std::string_view::npos) {
    return "\"" + std::string(value) + "\"";
  }
  if (value.find('`') == std::string_view::npos) return "`" + std::string(value) + "`";
  return Error(ErrorKind::InvalidInput, "值同时含单引号、双引号和反引号,.env 无法原样保存");
}

Result<std::string> editDotenv(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
  // All values are quoted before the text is read, so one that cannot be written fails the whole
  // edit; a key given twice takes its later value.
  std::map<std::string, std::string, std::less<>> lines_for;  // key -> its new line, without `export`
  for (const auto& [key, value] : values) {
    auto quoted = dotenvQuote(value);
    if (!quoted) return quoted.error().wrap("{}: {}", key);
    lines_for[key] = key + "=" + *quoted;
  }

  const std::string t = normalized(text);
  const Scanner scanner(t);
  std::map<size_t, Assignment> starting;  // first line -> the assignment beginning there
  for (auto& a : scanner.all()) starting.emplace(a.first_line, std::move(a));

  std::string out;
  // Entries start false through operator[], so each key is written once: its first assignment is
  // replaced and any later one is dropped.
  std::map<std::string, bool, std::less<>> written;
  for (size_t i = 0; i < scanner.lines(); ++i) {
    const auto a = starting.find(i);
    if (a == starting.end() || lines_for.count(a->second.key) == 0) {
      // Lines inside another key's multi-line value start no entry in `starting`, so they are
      // copied unchanged.
      out.append(scanner.line(i)).append("\n");
      continue;
    }
    const Assignment& as = a->second;
    if (!written[as.key]) {
      written[as.key] = true;
      out.append(as.exported ? "export " : "").append(lines_for[as.key]).append("\n");
    }
    // Skips the remaining lines of the replaced assignment.
    i = as.last_line;
  }
  // Keys that no line assigned are appended in the order given.
  for (const auto& [key, value] : values) {
    if (!written[key]) out.append(lines_for[key]).append("\n");
    written[key] = true;
  }
  return out;
}

}  // namespace corvane::toolcfg
