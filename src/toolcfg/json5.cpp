/*
 * Parses JSON5 text into json values with a recursive-descent Reader that walks the UTF-8 text one
 * code point at a time. As it goes, it records in a JSON5Syntax which features beyond plain JSON
 * it met: comments, trailing commas, and everything else as `other`. Each parsing method returns
 * false on failure after fail() has stored the first reason with its line and column, and
 * document() turns that into an Error. Every number becomes a double, converted by from_chars,
 * with a fallback to infinity or zero when the value is out of range. parseJSON5 tries the strict
 * JSON parser first, uses the Reader only when that fails, and then requires an object at the top.
 */
#include "toolcfg/json5.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "toolcfg/json5_chars.hpp"

namespace corvane::toolcfg {

namespace {

// Deeper than any settings file; the limit keeps a hostile file from exhausting the stack of a request's thread.
constexpr int kMaxDepth = 500;

bool isDigit(char32_t c) {
  return c >= '0' && c <= '9';
}

// -1 marks a character that is no hex digit; callers stop or fail on it.
int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// These end a // comment.
bool isLineTerminator(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// Above the largest code point, so it never equals a character decoded from the text.
constexpr char32_t kEnd = 0xFFFFFFFF;  // past the last character

// The decimal text of a JSON5 number without its sign ("5.", ".5", "1e400") as a double, as JavaScript's
// Number() reads it: correctly rounded, Infinity beyond the largest double, zero below the smallest.
double decimalValue(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // For text that number() accepted, from_chars fails only when the value is out of range; that
  // case is sorted out below.
  if (ec == std::errc() && end == text.data() + text.size()) return v;
  // Out of range: its decimal magnitude tells overflow from underflow.
  const size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      // Clamped so a long exponent cannot overflow; the clamp is still far past any double's
      // range.
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1000000000);
    }
    if (negative) exponent = -exponent;
  }
  // Only the side of 1 matters: a number out of range is far beyond 1e308 or far below 1e-308.
  const size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros is zero whatever its exponent.
  if (first == std::string_view::npos) return 0;
  const long long point = static_cast<long long>(std::min(mantissa.find('.'), mantissa.size()));
  // The position of the first significant digit relative to the point, plus the exponent: "1e400"
  // gives 1 - 0 + 400 = 401, infinity; "0.001e-400" gives 1 - 4 - 400 = -403, zero.
  const long long magnitude = point - static_cast<long long>(first) + exponent;
  return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

double hexValueOf(std::string_view digits) {
  double v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::hex);
  if (ec == std::errc() && end == digits.data() + digits.size()) return v;
  // An integer is out of range only upward.
  return std::numeric_limits<double>::infinity();
}

class Reader {
 public:
  Reader(std::string_view text, JSON5Syntax& used) : text_(text), used_(used) {}

  // Space and comments may surround the single value; anything left after them fails, naming the
  // character found there.
  Result<json::value> document() {
    json::value v;
    if (!skipSpace() || !value(v, 0)) return error();
    if (!skipSpace()) return error();
    if (pos_ < text_.size()) {
      fail(unexpected());
      return error();
    }
    return v;
  }

 private:
  // The character at the current position without consuming it; kEnd at the end.
  char32_t peek() const {
    if (pos_ >= text_.size()) return kEnd;
    size_t i = pos_;
    // Decodes from a copy of pos_, so the position does not move.
    return core::decodeRune(text_, i);
  }
  char32_t next() {
    if (pos_ >= text_.size()) return kEnd;
    const char32_t c = core::decodeRune(text_, pos_);
    // Only LF advances the line count; line_start_ becomes the byte after it, from which fail()
    // counts columns.
    if (c == '\n') {
      ++line_;
      line_start_ = pos_;
    }
    return c;
  }
  bool eat(char32_t c) {
    if (peek() != c) return false;
    next();
    return true;
  }

  std::string unexpected() const {
    const char32_t c = peek();
    if (c == kEnd) return "意外的结尾";
    std::string shown;
    core::appendRune(shown, c);
    return fmt::format("意外的字符 {}", core::quote(shown));
  }
  // Only the first reason and position are kept; returning false lets every caller pass the
  // failure up with `return fail(...)`.
  bool fail(std::string why) {
    if (why_.empty()) {
      why_ = std::move(why);
      // Columns count characters from 1, as editors show them.
      size_t col = 1;
      // decodeRune advances i by each character's bytes, so with "é:" and the error at ':' the
      // column is 2.
      for (size_t i = line_start_; i < pos_ && i < text_.size(); ++col) core::decodeRune(text_, i);
      where_ = fmt::format("第 {} 行第 {} 列", line_, col);
    }
    return false;
  }
  Error error() const { return Error(ErrorKind::InvalidInput, fmt::format("JSON5 {}: {}", where_, why_)); }

  // White space and comments between tokens.
  bool skipSpace() {
    for (;;) {
      const char32_t c = peek();
      if (c == '/') {
        const size_t slash = pos_;
        next();
        const char32_t kind = peek();
        if (kind == '/') {
          used_.comments = true;
          while (peek() != kEnd && !isLineTerminator(peek())) next();
        } else if (kind == '*') {
          used_.comments = true;
          next();
          for (;;) {
            const char32_t d = next();
            if (d == kEnd) return fail("注释没有结束");
            if (d == '*' && peek() == '/') {
              next();
              break;
            }
          }
        } else {
          // A lone '/' starts no comment: the position goes back to it so the error names the
          // slash.
          pos_ = slash;
          return fail(unexpected());
        }
      } else if (c != kEnd && json5Space(c)) {
        // Space that JSON itself allows leaves `other` unset; any other space json5Space accepts
        // sets it.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') used_.other = true;
        next();
      } else {
        // True at the first non-space, kEnd included; false only for an unfinished block comment
        // or a lone slash.
        return true;
      }
    }
  }

  bool value(json::value& out, int depth) {
    // document() starts at 0 and each object or array adds one, so values at depths 0 to kMaxDepth
    // are read.
    if (depth > kMaxDepth) return fail("嵌套过深");
    const char32_t c = peek();
    switch (c) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"':
      case '\'': {
        std::string s;
        if (!string(s)) return false;
        out = json::value(s);
        return true;
      }
      case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
      case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
      default:
        // Signs, a leading point, Infinity and NaN all go to number(), which checks the rest.
        if (c == '+' || c == '-' || c == '.' || c == 'I' || c == 'N' || isDigit(c)) {
          double d = 0;
          if (!number(d)) return false;
          out = d;
          return true;
        }
        return fail(unexpected());
    }
  }

  bool literal(std::string_view word) {
    for (char w : word) {
      // Widened through unsigned char so it compares with the code point peek() returns.
      if (peek() != static_cast<unsigned char>(w)) return fail(unexpected());
      next();
    }
    return true;
  }

  bool object(json::value& out, int depth) {
    next();  // {
    json::object obj;
    if (!skipSpace()) return false;
    // Eating '}' before each key ends an empty object as well as the loop after a trailing comma.
    while (!eat('}')) {
      std::string key;
      const char32_t c = peek();
      if (c == '"' || c == '\'') {
        if (!string(key)) return false;
      } else if (!identifier(key)) {
        return false;
      }
      if (!skipSpace()) return false;
      if (!eat(':')) return fail(unexpected());
      if (!skipSpace()) return false;
      json::value v;
      if (!value(v, depth + 1)) return false;
      // A repeated key keeps its first place and takes the later value, as the json5 package has it.
      obj[key] = std::move(v);
      if (!skipSpace()) return false;
      if (eat(',')) {
        if (!skipSpace()) return false;
        if (peek() == '}') used_.trailing_commas = true;
        continue;
      }
      // Without a comma the object must end here.
      if (peek() != '}') return fail(unexpected());
    }
    out = std::move(obj);
    return true;
  }

  bool array(json::value& out, int depth) {
    next();  // [
    json::array arr;
    if (!skipSpace()) return false;
    while (!eat(']')) {
      json::value v;
      if (!value(v, depth + 1)) return false;
      arr.push_back(std::move(v));
      if (!skipSpace()) return false;
      if (eat(',')) {
        if (!skipSpace()) return false;
        if (peek() == ']') used_.trailing_commas = true;
        continue;
      }
      if (peek() != ']') return fail(unexpected());
    }
    out = std::move(arr);
    return true;
  }

  // Four hexadecimal digits after "\u": one UTF-16 code unit.
  bool unicodeEscape(char32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hexValue(peek());
      if (h < 0) return fail(unexpected());
      next();
      unit = unit * 16 + static_cast<char32_t>(h);
    }
    return true;
  }

  // An unquoted key: ECMAScript identifier characters, each possibly written as a \u escape.
  bool identifier(std::string& out) {
    // Unquoted keys are not JSON, so any identifier key sets `other`.
    used_.other = true;
    for (bool first = true;; first = false) {
      char32_t c = peek();
      if (c == '\\') {
        next();
        if (peek() != 'u') return fail(unexpected());
        next();
        // The backslash, so a character that an escape may not put in a key is reported where the
        // escape begins.
        const size_t escape_at = pos_ - 2;
        if (!unicodeEscape(c)) return false;
        if (!(first ? json5IdStart(c) : json5IdContinue(c))) {
          pos_ = escape_at;
          return fail("键名里的字符不能用在标识符中");
        }
        core::appendRune(out, c);
        continue;
      }
      // The key ends at the first character that cannot continue it; no first character at all is
      // an error.
      if (c == kEnd || !(first ? json5IdStart(c) : json5IdContinue(c))) {
        if (first) return fail(unexpected());
        return true;
      }
      next();
      core::appendRune(out, c);
    }
  }

  bool string(std::string& out) {
    const char32_t quote = next();
    // Single quotes are JSON5 only; only the opening quote ends the string, so the other kind
    // stands for itself inside.
    if (quote == '\'') used_.other = true;
    for (;;) {
      const char32_t c = peek();
      if (c == quote) {
        next();
        return true;
      }
      // A raw LF or CR cannot be in a string, though LS and PS can.
      if (c == kEnd || c == '\n' || c == '\r') return fail(unexpected());
      if (c == '\\') {
        next();
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x20) used_.other = true;  // JSON takes LS and PS in strings, but no control characters
      next();
      core::appendRune(out, c);
    }
  }

  bool escape(std::string& out) {
    const char32_t c = peek();
    switch (c) {
      // JSON's own escapes come first and leave `other` unset; every escape that reaches the
      // second switch is JSON5 only.
      case '"':
      case '\\':
      case '/':
        next();
        out += static_cast<char>(c);
        return true;
      case 'b':
        next();
        out += '\b';
        return true;
      case 'f':
        next();
        out += '\f';
        return true;
      case 'n':
        next();
        out += '\n';
        return true;
      case 'r':
        next();
        out += '\r';
        return true;
      case 't':
        next();
        out += '\t';
        return true;
      case 'u': {
        next();
        char32_t unit = 0;
        if (!unicodeEscape(unit)) return false;
        // A high surrogate followed by an escaped low one is one character, as in a JavaScript string; a lone
        // one stays in its 3-byte form.
        if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
          // Saved so that a following escape that is no low surrogate is read again as its own
          // escape.
          const size_t save = pos_;
          const size_t save_line = line_, save_start = line_start_;
          next();
          next();
          char32_t low = 0;
          if (unicodeEscape(low) && low >= 0xDC00 && low <= 0xDFFF) {
            core::appendRune(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            return true;
          }
          // A second escape without four hex digits has already failed with its own reason.
          if (!why_.empty()) return false;
          pos_ = save;
          line_ = save_line;
          line_start_ = save_start;
        }
        core::appendRune(out, unit);
        return true;
      }
      default:
        break;
    }
    used_.other = true;
    switch (c) {
      case 'v':
        next();
        out += '\v';
        return true;
      case '0':
        next();
        // \0 may not be followed by a digit, and \1 to \9 fail in the default case.
        if (isDigit(peek())) return fail(unexpected());
        out += '\0';
        return true;
      case 'x': {
        next();
        char32_t v = 0;
        for (int i = 0; i < 2; ++i) {
          const int h = hexValue(peek());
          if (h < 0) return fail(unexpected());
          next();
          v = v * 16 + static_cast<char32_t>(h);
        }
        // Gives code points 0 to 255 written as UTF-8, so \xe9 becomes two bytes.
        core::appendRune(out, v);
        return true;
      }
      case '\r':  // a line continuation: the escaped line break is dropped
        next();
        // CR LF counts as one escaped line break.
        eat('\n');
        return true;
      case '\n':
      case 0x2028:
      case 0x2029:
        next();
        return true;
      case kEnd:
        return fail(unexpected());
      default:
        if (isDigit(c)) return fail(unexpected());
        next();
        core::appendRune(out, c);  // any other escaped character stands for itself
        return true;
    }
  }

  bool number(double& out) {
    double sign = 1;
    const char32_t first = peek();
    if (first == '+' || first == '-') {
      // A leading '+' is JSON5 only; the sign multiplies the magnitude at the end, so "-0x10"
      // gives -16.
      if (first == '+') used_.other = true;
      next();
      if (first == '-') sign = -1;
    }
    const char32_t c = peek();
    if (c == 'I') {
      used_.other = true;
      if (!literal("Infinity")) return false;
      out = sign * std::numeric_limits<double>::infinity();
      return true;
    }
    if (c == 'N') {
      used_.other = true;
      if (!literal("NaN")) return false;
      out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    // After the sign, so decimalValue always gets an unsigned text.
    const size_t start = pos_;
    if (c == '0' && (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X")) {
      used_.other = true;
      next();
      next();
      const size_t digits = pos_;
      while (hexValue(peek()) >= 0) next();
      if (pos_ == digits) return fail(unexpected());
      out = sign * hexValueOf(text_.substr(digits, pos_ - digits));
      return true;
    }
    bool int_digits = false, frac_digits = false;
    // A leading zero is a whole integer part: in "01" the number ends after the 0, and the caller
    // then rejects the '1' as unexpected.
    if (c == '0') {
      next();
      int_digits = true;
    } else {
      while (isDigit(peek())) {
        next();
        int_digits = true;
      }
    }
    if (peek() == '.') {
      next();
      while (isDigit(peek())) {
        next();
        frac_digits = true;
      }
      if (!int_digits && !frac_digits) return fail(unexpected());
      // ".5" and "5." are JSON5 only; a bare "." has already failed.
      if (!int_digits || !frac_digits) used_.other = true;
    } else if (!int_digits) {
      return fail(unexpected());
    }
    if (peek() == 'e' || peek() == 'E') {
      next();
      if (peek() == '+' || peek() == '-') next();
      // An exponent needs a digit after its optional sign: "1e+" fails.
      if (!isDigit(peek())) return fail(unexpected());
      while (isDigit(peek())) next();
    }
    out = sign * decimalValue(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  JSON5Syntax& used_;
  // pos_ and line_start_ are byte offsets into text_; line_ counts from 1.
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
  // The first failure's reason and its "line, column" text.
  std::string why_, where_;
};

}  // namespace

Result<json::value> readJSON5(std::string_view text, JSON5Syntax* used) {
  JSON5Syntax ignored;
  // `ignored` takes the flags when the caller does not want them.
  return Reader(text, used != nullptr ? *used : ignored).document();
}

Result<json::object> parseJSON5(std::string_view bytes, JSON5Syntax* used) {
  auto parsed = json::parse(bytes);
  // Strict JSON goes first, so `used` is written only for text that is not plain JSON; when both
  // fail, the JSON5 reader's error is returned.
  if (!parsed) parsed = readJSON5(bytes, used);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return Error(ErrorKind::InvalidInput, "JSON 顶层不是对象");
  return std::move(parsed->as_object());
}

}  // namespace corvane::toolcfg
