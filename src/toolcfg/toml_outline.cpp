#include "toolcfg/toml_outline.hpp"

#include "core/strings.hpp"

namespace corvane::toolcfg {

namespace {

// Arrays and inline tables nested deeper than any configuration are read as an unreadable line, which keeps a
// hostile file from exhausting the stack.
constexpr int kMaxDepth = 200;

bool isBareChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Outliner {
 public:
  explicit Outliner(std::string_view s) : s_(s) {}

  TOMLOutline run() {
    size_t pos = 0;
    int header = -1;
    TOMLPath table;
    while (pos < s_.size()) {
      const size_t line_begin = pos;
      size_t p = pos;
      skipBlanks(p);
      if (atLineEnd(p) || s_[p] == '#') {
        pos = nextLine(p);
        continue;
      }
      if (s_[p] == '[') {
        if (headerLine(line_begin, p)) {
          header = static_cast<int>(out_.headers.size()) - 1;
          table = out_.headers.back().path;
        } else {
          ++out_.unread_lines;
        }
        pos = nextLine(p);
        continue;
      }
      TOMLEntry e;
      e.line_begin = line_begin;
      e.key_begin = p;
      e.header = header;
      TOMLPath parts;
      if (!key(p, parts)) {
        ++out_.unread_lines;
        pos = nextLine(p);
        continue;
      }
      e.key_end = p;
      skipBlanks(p);
      if (p >= s_.size() || s_[p] != '=') {
        ++out_.unread_lines;
        pos = nextLine(p);
        continue;
      }
      ++p;
      skipBlanks(p);
      e.path = table;
      e.path.insert(e.path.end(), parts.begin(), parts.end());
      const size_t value_begin = p;
      bool ok = value(p, e, 0);
      if (ok) {
        skipBlanks(p);
        if (p < s_.size() && s_[p] == '#') p = lineEnd(p);
        ok = atLineEnd(p);
      }
      if (ok) {
        e.value_ok = true;
        e.line_end = lineEnd(p);
      } else {
        // The rest of the line stands for the value; reading goes on at the next line.
        ++out_.unread_lines;
        const size_t end = lineEnd(line_begin);
        e.value_ok = false;
        e.kind = TOMLEntry::Kind::Other;
        e.members.clear();
        e.value_begin = value_begin;
        e.value_end = end;
        e.text = splitTOMLKV(s_.substr(line_begin, end - line_begin)).value;
        e.line_end = end;
      }
      pos = nextLine(e.line_end);
      if (header < 0 || out_.headers[static_cast<size_t>(header)].named) out_.entries.push_back(std::move(e));
    }
    return std::move(out_);
  }

  // `text` is one key and nothing else (blanks around it allowed).
  bool wholeKey(TOMLPath& parts) {
    size_t p = 0;
    skipBlanks(p);
    if (!key(p, parts)) return false;
    skipBlanks(p);
    return p == s_.size();
  }

 private:
  // Position of the line feed that ends the line holding `p`, or the end of the text.
  size_t lineEnd(size_t p) const {
    const size_t lf = s_.find('\n', p);
    return lf == std::string_view::npos ? s_.size() : lf;
  }
  size_t nextLine(size_t p) const {
    const size_t end = lineEnd(p);
    return end < s_.size() ? end + 1 : end;
  }
  bool atNewline(size_t p) const {
    return p < s_.size() && (s_[p] == '\n' || (s_[p] == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n'));
  }
  bool atLineEnd(size_t p) const { return p >= s_.size() || atNewline(p); }
  void skipBlanks(size_t& p) const {
    while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t')) ++p;
  }
  // Blanks, line breaks and comments, as they may stand between the elements of an array.
  void skipSpace(size_t& p) const {
    for (;;) {
      skipBlanks(p);
      if (p < s_.size() && s_[p] == '#') p = lineEnd(p);
      if (!atNewline(p)) return;
      p += s_[p] == '\r' ? 2 : 1;
    }
  }
  bool startsWith(size_t p, std::string_view what) const { return s_.substr(p, what.size()) == what; }

  bool headerLine(size_t line_begin, size_t& p) {
    TOMLHeader h;
    h.line_begin = line_begin;
    h.line_end = lineEnd(p);
    h.array = startsWith(p, "[[");
    size_t q = p + (h.array ? 2 : 1);
    skipBlanks(q);
    if (key(q, h.path)) {
      skipBlanks(q);
      h.named = startsWith(q, h.array ? "]]" : "]");
    } else {
      h.named = false;
    }
    if (!h.named) {
      h.path.clear();
      // "[]" (nothing between the brackets) is no header at all: the table above goes on.
      const std::string_view line = core::trimSpace(s_.substr(line_begin, h.line_end - line_begin));
      if (line.back() == ']' && headerName(line).empty()) return false;
    }
    out_.headers.push_back(std::move(h));
    p = out_.headers.back().line_end;
    return true;
  }

  bool simpleKey(size_t& p, std::string& part) {
    if (p >= s_.size()) return false;
    if (s_[p] == '"') return basicString(p, part);
    if (s_[p] == '\'') return literalString(p, part);
    const size_t start = p;
    while (p < s_.size() && isBareChar(s_[p])) ++p;
    part = std::string(s_.substr(start, p - start));
    return p > start;
  }

  bool key(size_t& p, TOMLPath& parts) {
    for (;;) {
      std::string part;
      if (!simpleKey(p, part)) return false;
      parts.push_back(std::move(part));
      size_t q = p;
      skipBlanks(q);
      if (q >= s_.size() || s_[q] != '.') return true;
      ++q;
      skipBlanks(q);
      p = q;
    }
  }

  // One escape after its backslash (at `p`), appended to `out`. Unknown or malformed escapes are kept as written:
  // the outline reads, it does not judge.
  void escape(size_t& p, std::string& out) {
    if (p >= s_.size()) return;
    const char c = s_[p];
    const auto simple = [&](char v) {
      out += v;
      ++p;
    };
    switch (c) {
      case 'b':
        return simple('\b');
      case 't':
        return simple('\t');
      case 'n':
        return simple('\n');
      case 'f':
        return simple('\f');
      case 'r':
        return simple('\r');
      case 'e':
        return simple('\x1b');
      case '"':
        return simple('"');
      case '\\':
        return simple('\\');
      case 'u':
      case 'U':
      case 'x': {
        const size_t n = c == 'u' ? 4 : c == 'U' ? 8 : 2;
        char32_t v = 0;
        for (size_t i = 1; i <= n; ++i) {
          const int h = p + i < s_.size() ? hexValue(s_[p + i]) : -1;
          if (h < 0) {
            out += '\\';
            return;
          }
          v = v * 16 + static_cast<char32_t>(h);
        }
        p += n + 1;
        core::appendRune(out, v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v);
        return;
      }
      default:
        out += '\\';
        return;
    }
  }

  bool basicString(size_t& p, std::string& out) {
    for (++p; p < s_.size();) {
      const char c = s_[p];
      if (c == '"') {
        ++p;
        return true;
      }
      if (c == '\n' || c == '\r') return false;
      ++p;
      if (c == '\\') {
        escape(p, out);
      } else {
        out += c;
      }
    }
    return false;
  }

  bool literalString(size_t& p, std::string& out) {
    const size_t close = s_.find_first_of("'\n", p + 1);
    if (close == std::string_view::npos || s_[close] != '\'') return false;
    out = std::string(s_.substr(p + 1, close - p - 1));
    p = close + 1;
    return true;
  }

  // After the opening delimiter of a multi-line string: a line break right there is not part of the content.
  void skipFirstNewline(size_t& p) const {
    if (atNewline(p)) p += s_[p] == '\r' ? 2 : 1;
  }

  // The closing delimiter of a multi-line string at `p`: up to two more quotes before it belong to the content.
  bool closesMultiLine(size_t& p, char quote, std::string& out) const {
    size_t n = 0;
    while (p + n < s_.size() && s_[p + n] == quote) ++n;
    if (n < 3) return false;
    const size_t extra = std::min<size_t>(n - 3, 2);
    out.append(extra, quote);
    p += extra + 3;
    return true;
  }

  bool multiLineBasic(size_t& p, std::string& out) {
    p += 3;
    skipFirstNewline(p);
    while (p < s_.size()) {
      if (s_[p] == '"' && closesMultiLine(p, '"', out)) return true;
      const char c = s_[p++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash at the end of a line joins the next non-blank text.
      size_t q = p;
      skipBlanks(q);
      if (atNewline(q)) {
        while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t' || atNewline(q))) q += s_[q] == '\r' ? 2 : 1;
        p = q;
        continue;
      }
      escape(p, out);
    }
    return false;
  }

  bool multiLineLiteral(size_t& p, std::string& out) {
    p += 3;
    skipFirstNewline(p);
    while (p < s_.size()) {
      if (s_[p] == '\'' && closesMultiLine(p, '\'', out)) return true;
      out += s_[p++];
    }
    return false;
  }

  bool array(size_t& p, int depth) {
    ++p;
    for (;;) {
      skipSpace(p);
      if (p < s_.size() && s_[p] == ']') {
        ++p;
        return true;
      }
      TOMLEntry element;
      if (!value(p, element, depth + 1)) return false;
      skipSpace(p);
      if (p < s_.size() && s_[p] == ',') {
        ++p;
        continue;
      }
      if (p < s_.size() && s_[p] == ']') {
        ++p;
        return true;
      }
      return false;
    }
  }

  // Line breaks, comments and a trailing comma are taken too (TOML 1.1 allows them).
  bool inlineTable(size_t& p, TOMLEntry& e, int depth) {
    ++p;
    e.append_at = p;
    skipSpace(p);
    if (p < s_.size() && s_[p] == '}') {
      ++p;
      return true;
    }
    for (;;) {
      TOMLEntry m;
      m.key_begin = p;
      TOMLPath parts;
      if (!key(p, parts)) return false;
      m.key_end = p;
      skipBlanks(p);
      if (p >= s_.size() || s_[p] != '=') return false;
      ++p;
      skipBlanks(p);
      m.path = e.path;
      m.path.insert(m.path.end(), parts.begin(), parts.end());
      if (!value(p, m, depth + 1)) return false;
      m.value_ok = true;
      e.append_at = m.value_end;
      skipSpace(p);
      if (p < s_.size() && s_[p] == ',') {
        m.comma = p++;
        e.members.push_back(std::move(m));
        skipSpace(p);
        if (p < s_.size() && s_[p] == '}') {
          e.trailing_comma = true;
          e.append_at = e.members.back().comma + 1;
          ++p;
          return true;
        }
        continue;
      }
      e.members.push_back(std::move(m));
      if (p < s_.size() && s_[p] == '}') {
        ++p;
        return true;
      }
      return false;
    }
  }

  // A bare value (number, boolean, date): up to a blank, a comment or a closing bracket. A date and a time
  // separated by a space are one value.
  bool scalar(size_t& p) {
    const size_t start = p;
    for (;;) {
      while (p < s_.size() && std::string_view(" \t\r\n,]}#").find(s_[p]) == std::string_view::npos) ++p;
      const bool date = p - start == 10 && isDigit(s_[start]) && s_[start + 4] == '-' && s_[start + 7] == '-';
      if (date && p + 3 < s_.size() && s_[p] == ' ' && isDigit(s_[p + 1]) && isDigit(s_[p + 2]) && s_[p + 3] == ':') {
        ++p;
        continue;
      }
      return p > start;
    }
  }

  bool value(size_t& p, TOMLEntry& e, int depth) {
    if (depth > kMaxDepth || p >= s_.size()) return false;
    e.value_begin = p;
    bool ok = false;
    switch (s_[p]) {
      case '"':
        e.kind = TOMLEntry::Kind::String;
        ok = startsWith(p, "\"\"\"") ? multiLineBasic(p, e.text) : basicString(p, e.text);
        break;
      case '\'':
        e.kind = TOMLEntry::Kind::String;
        ok = startsWith(p, "'''") ? multiLineLiteral(p, e.text) : literalString(p, e.text);
        break;
      case '[':
        e.kind = TOMLEntry::Kind::Array;
        ok = array(p, depth);
        break;
      case '{':
        e.kind = TOMLEntry::Kind::InlineTable;
        ok = inlineTable(p, e, depth);
        break;
      default:
        e.kind = TOMLEntry::Kind::Other;
        ok = scalar(p);
        break;
    }
    e.value_end = p;
    if (ok && e.kind != TOMLEntry::Kind::String) e.text = std::string(s_.substr(e.value_begin, p - e.value_begin));
    return ok;
  }

  std::string_view s_;
  TOMLOutline out_;
};

}  // namespace

TOMLOutline outlineTOML(std::string_view text) {
  return Outliner(text).run();
}

bool parseTOMLKey(std::string_view key, TOMLPath& path) {
  path.clear();
  return Outliner(key).wholeKey(path);
}

std::string tomlValueText(const TOMLEntry& entry) {
  return entry.value_ok ? entry.text : unquoteTOML(entry.text);
}

}  // namespace corvane::toolcfg
