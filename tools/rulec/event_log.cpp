// Reading the PHP module's event log (see event_log.h).
#include "tools/rulec/event_log.h"

#include <cstring>
#include <set>

#include "tools/rulec/json_reader.h"

namespace rulec {
namespace {

// The private-use characters that stand for raw bytes 0x80..0xff while a
// line is parsed: U+F700 + byte.
constexpr uint32_t kRawByteBase = 0xf700;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rewrites every escape \u0080..\u00ff (the module's raw bytes) into
// \uf780..\uf7ff. Backslashes only occur inside strings in a valid line,
// and every escape is stepped over whole, so "\\u00ff" (an escaped
// backslash, then text) is left alone.
void mark_raw_byte_escapes(std::string &line) {
  for (size_t i = 0; i + 1 < line.size();) {
    if (line[i] != '\\') {
      ++i;
      continue;
    }
    if (line[i + 1] == 'u' && i + 5 < line.size() && line[i + 2] == '0' && line[i + 3] == '0' &&
        hex_digit(line[i + 4]) >= 8 && hex_digit(line[i + 5]) >= 0) {
      line[i + 2] = 'f';
      line[i + 3] = '7';
      i += 6;
    } else {
      i += 2;
    }
  }
}

// Length of the UTF-8 sequence at s[i] and its code point; 0 when the bytes
// there are not one.
size_t utf8_at(const std::string &s, size_t i, uint32_t &cp) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data()) + i;
  size_t left = s.size() - i;
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  size_t want;
  uint32_t min;
  if (p[0] >= 0xc2 && p[0] <= 0xdf) {
    want = 2;
    min = 0x80;
    cp = p[0] & 0x1f;
  } else if ((p[0] & 0xf0) == 0xe0) {
    want = 3;
    min = 0x800;
    cp = p[0] & 0x0f;
  } else if (p[0] >= 0xf0 && p[0] <= 0xf4) {
    want = 4;
    min = 0x10000;
    cp = p[0] & 0x07;
  } else {
    return 0;
  }
  if (left < want) return 0;
  for (size_t k = 1; k < want; ++k) {
    if ((p[k] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return want;
}

// The bytes a parsed string stands for: U+F780..U+F7FF become the bytes
// 0x80..0xff again.
std::string original_bytes(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = utf8_at(s, i, cp);
    if (n == 0) {  // cannot happen for a parsed string; kept as it is
      out += s[i++];
      continue;
    }
    if (cp >= kRawByteBase + 0x80 && cp <= kRawByteBase + 0xff)
      out += static_cast<char>(cp - kRawByteBase);
    else
      out.append(s, i, n);
    i += n;
  }
  return out;
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ", the module's time stamps.
bool is_event_time(const std::string &t) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (t.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (kShape[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != kShape[i]) return false;
  }
  return true;
}

// Field name of obj as a string; false (problem set) when present with
// another type. Absent fields leave out unchanged.
bool string_field(const json &obj, const char *name, bool required, std::string &out,
                  std::string &problem) {
  auto it = obj.find(name);
  if (it == obj.end()) {
    if (required) problem = std::string("no \"") + name + "\" field";
    return !required;
  }
  if (!it->is_string()) {
    problem = std::string("\"") + name + "\" is not a string";
    return false;
  }
  out = original_bytes(it->get<std::string>());
  return true;
}

bool unsigned_field(const json &obj, const char *name, bool required, uint64_t lo, uint64_t hi,
                    uint64_t &out, std::string &problem) {
  auto it = obj.find(name);
  if (it == obj.end()) {
    if (required) problem = std::string("no \"") + name + "\" field";
    return !required;
  }
  if (!it->is_number_unsigned() || it->get<uint64_t>() < lo || it->get<uint64_t>() > hi) {
    problem = std::string("\"") + name + "\" is not a number from " + std::to_string(lo) + " to " +
              std::to_string(hi);
    return false;
  }
  out = it->get<uint64_t>();
  return true;
}

}  // namespace

bool EventReader::next_line(std::string &line_text, bool &too_long) {
  line_text.clear();
  too_long = false;
  int c = getc_unlocked(in_);
  if (c == EOF) return false;
  ++line_;
  for (; c != EOF && c != '\n'; c = getc_unlocked(in_)) {
    if (too_long) continue;
    if (line_text.size() == kMaxEventLine) {
      too_long = true;
      line_text.clear();
      continue;
    }
    line_text += static_cast<char>(c);
  }
  return true;
}

LineKind parse_event_line(const std::string &line, MatchEvent &out, std::string &problem) {
  size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return LineKind::other;
  if (line[start] != '{') {
    problem = "not a JSON object";
    return LineKind::bad;
  }
  std::string text = line.substr(start);
  mark_raw_byte_escapes(text);
  // Keys of the event object, to refuse a line that names a field twice
  // (which value a reader takes would be anybody's guess).
  std::set<std::string> keys;
  bool twice = false;
  auto note_keys = [&](int depth, json::parse_event_t event, json &parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
      twice = true;
    return true;
  };
  json obj = json::parse(text, note_keys, false);
  if (obj.is_discarded() || !obj.is_object()) {
    problem = "not a JSON object";
    return LineKind::bad;
  }
  if (twice) {
    problem = "a field is named twice";
    return LineKind::bad;
  }
  MatchEvent e;
  if (!string_field(obj, "event", true, e.event, problem)) return LineKind::bad;
  if (e.event != "block" && e.event != "log_only") return LineKind::other;
  uint64_t rule = 0;
  if (!string_field(obj, "time", true, e.time, problem) ||
      !string_field(obj, "script", true, e.script, problem) ||
      !string_field(obj, "function", false, e.function, problem) ||
      !string_field(obj, "uri", false, e.uri, problem) ||
      !string_field(obj, "info", false, e.info, problem) ||
      !unsigned_field(obj, "rule", true, 1, UINT32_MAX, rule, problem) ||
      !unsigned_field(obj, "dropped", false, 0, UINT64_MAX, e.dropped, problem))
    return LineKind::bad;
  if (!is_event_time(e.time)) {
    problem = "\"time\" is not a time stamp of the module";
    return LineKind::bad;
  }
  e.rule = static_cast<uint32_t>(rule);
  out = std::move(e);
  return LineKind::match;
}

bool is_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = utf8_at(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string readable_text(const std::string &s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = utf8_at(s, i, cp);
    if (n != 0) {
      out.append(s, i, n);
      i += n;
      continue;
    }
    unsigned char b = static_cast<unsigned char>(s[i++]);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace rulec
