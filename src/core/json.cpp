#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <boost/json/parser.hpp>

#include "core/strings.hpp"

namespace corvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

void newline(std::string& out, const WriteOptions& o, int depth) {
  if (o.indent <= 0) return;
  out += '\n';
  out.append(static_cast<size_t>(o.indent) * static_cast<size_t>(depth), ' ');
}

void write(std::string& out, const value& v, const WriteOptions& o, int depth) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, r.ptr);
      return;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      return;
    }
    case boost::json::kind::double_:
      appendDouble(out, v.get_double());
      return;
    case boost::json::kind::string:
      appendQuoted(out, v.get_string(), o.html_escape);
      return;
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : a) {
        if (!first) out += ',';
        first = false;
        newline(out, o, depth + 1);
        write(out, e, o, depth + 1);
      }
      newline(out, o, depth);
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      std::vector<const boost::json::key_value_pair*> entries;
      entries.reserve(obj.size());
      for (const auto& kv : obj) entries.push_back(&kv);
      if (o.sort_keys) {
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      }
      out += '{';
      bool first = true;
      for (const auto* kv : entries) {
        if (!first) out += ',';
        first = false;
        newline(out, o, depth + 1);
        appendQuoted(out, kv->key(), o.html_escape);
        out += o.indent > 0 ? ": " : ":";
        write(out, kv->value(), o, depth + 1);
      }
      newline(out, o, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

Result<value> parse(std::string_view text, ParseOptions options, boost::json::storage_ptr storage) {
  boost::json::parse_options po;
  po.max_depth = 10000;
  po.allow_invalid_utf8 = options.allow_invalid_utf8;
  boost::json::parser p(boost::json::storage_ptr(), po);
  p.reset(std::move(storage));
  boost::system::error_code ec;
  size_t used = p.write_some(text.data(), text.size(), ec);
  if (!ec) {
    // write_some stops after one complete value; anything but white space after it is an error.
    for (size_t i = used; i < text.size(); ++i) {
      char c = text[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return Error(fmt::format("JSON 第 {} 字节后有多余内容", i));
      }
    }
    return p.release();
  }
  return Error(fmt::format("JSON 格式错误(第 {} 字节附近): {}", used, ec.message()));
}

std::string serialize(const value& v, const WriteOptions& options) {
  std::string out;
  write(out, v, options, 0);
  return out;
}

void serializeTo(std::string& out, const value& v, const WriteOptions& options) {
  write(out, v, options, 0);
}

void appendQuoted(std::string& out, std::string_view s, bool html_escape) {
  out += '"';
  size_t run = 0;  // start of the pending run of bytes that need no escaping
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && !(html_escape && (b == '<' || b == '>' || b == '&'))) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s.substr(run, i - run));
      if (auto esc = core::shortEscape(b); !esc.empty()) {
        out += esc;
      } else {
        appendEscape(out, b);
      }
      run = ++i;
      continue;
    }
    size_t start = i;
    char32_t r = core::decodeRune(s, i);
    if ((r == 0xFFFD && i == start + 1) || r == 0x2028 || r == 0x2029) {
      out.append(s.substr(run, start - run));
      appendEscape(out, r == 0x2028 || r == 0x2029 ? static_cast<unsigned>(r) : 0xFFFDu);
      run = i;
    }
  }
  out.append(s.substr(run));
  out += '"';
}

std::string quoted(std::string_view s, bool html_escape) {
  std::string out;
  appendQuoted(out, s, html_escape);
  return out;
}

void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[400];  // fixed notation of 1e21 needs 22 digits; the exponent branch is short
  const double a = std::fabs(d);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  }
  out.append(buf, r.ptr);
}

std::string_view kindName(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "布尔值";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "整数";
    case boost::json::kind::double_:
      return "数字";
    case boost::json::kind::string:
      return "字符串";
    case boost::json::kind::array:
      return "数组";
    case boost::json::kind::object:
      return "对象";
  }
  return "?";
}

}  // namespace corvane::json
