// Strict JSON field access with places (see json_reader.h).
#include "tools/rulec/json_reader.h"

#include <cstdio>

namespace rulec {

json parse_source_text(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error &e) {
    // The library counts bytes from 1 and uses 0 for no position, so one less is the number of
    // bytes before the error. For "{", a newline, two spaces and x, an error at byte 5 gives 4 and
    // the loop ends at 2:3.
    size_t byte = e.byte == 0 ? 0 : e.byte - 1;
    // An error at the end of input may point past the text; the clamp keeps text[i] in bounds.
    if (byte > text.size()) byte = text.size();
    size_t line = 1, col = 1;
    for (size_t i = 0; i < byte; ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    std::string what = e.what();
    // Drop the library's own "[json.exception...] parse error at ...: " prefix.
    size_t colon = what.find(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    throw SourceError(std::to_string(line) + ":" + std::to_string(col), "syntax error: " + what);
  }
}

std::string place_index(const std::string &place, size_t i) {
  return place + "/" + std::to_string(i);
}

// JSON pointer escaping, done in one pass so the "~" of an escape is not escaped again: a/b~c
// becomes a~1b~0c.
std::string place_field(const std::string &place, std::string_view name) {
  std::string out = place + "/";
  for (char c : name) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string hex(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

ObjectReader::ObjectReader(const json &value, std::string place)
    : obj_(value), place_(std::move(place)) {
  // The parameter place has been moved from by now, so the message uses place_; the document root
  // has an empty place, shown as "/".
  if (!obj_.is_object()) throw SourceError(place_.empty() ? "/" : place_, "expected an object");
}

// Testing a field does not mark it as seen; done() still refuses it until get() or optional() has
// fetched it.
bool ObjectReader::has(std::string_view name) const { return obj_.contains(name); }

const json &ObjectReader::get(std::string_view name) {
  auto it = obj_.find(name);
  if (it == obj_.end()) throw SourceError(place_.empty() ? "/" : place_,
                                          "missing field \"" + std::string(name) + "\"");
  seen_.emplace(name);
  return *it;
}

// nullptr means the field is absent. A field holding JSON null is present, so the typed readers
// refuse it instead of taking their fallback.
const json *ObjectReader::optional(std::string_view name) {
  auto it = obj_.find(name);
  if (it == obj_.end()) return nullptr;
  seen_.emplace(name);
  return &*it;
}

std::string ObjectReader::string(std::string_view name) {
  return as_string(get(name), place_of(name));
}

std::string ObjectReader::string_or(std::string_view name, std::string fallback) {
  const json *v = optional(name);
  return v ? as_string(*v, place_of(name)) : fallback;
}

bool ObjectReader::boolean_or(std::string_view name, bool fallback) {
  const json *v = optional(name);
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) throw SourceError(place_of(name), "expected true or false");
  return v->get<bool>();
}

int64_t ObjectReader::integer(std::string_view name, int64_t lo, int64_t hi) {
  return as_integer(get(name), place_of(name), lo, hi);
}

// The range applies to a value that is present; the fallback is returned unchecked.
int64_t ObjectReader::integer_or(std::string_view name, int64_t lo, int64_t hi,
                                 int64_t fallback) {
  const json *v = optional(name);
  return v ? as_integer(*v, place_of(name), lo, hi) : fallback;
}

uint64_t ObjectReader::unsigned_or(std::string_view name, uint64_t hi, uint64_t fallback) {
  const json *v = optional(name);
  if (v == nullptr) return fallback;
  std::string place = place_of(name);
  // Non-negative values can be stored as signed or unsigned, and both are taken. A negative value
  // or one above hi falls through to the range error, while 1.5 or "5" is not an integer at all.
  if (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)) {
    uint64_t x = v->get<uint64_t>();
    if (x <= hi) return x;
  } else if (!v->is_number_integer()) {
    throw SourceError(place, "expected an integer");
  }
  throw SourceError(place, "value " + v->dump() + " out of range (0.." + std::to_string(hi) + ")");
}

// Call this after the last read: it throws at the first field that no getter fetched.
void ObjectReader::done() const {
  for (auto it = obj_.begin(); it != obj_.end(); ++it) {
    if (seen_.find(it.key()) == seen_.end())
      throw SourceError(place_field(place_, it.key()), "unknown field \"" + it.key() + "\"");
  }
}

std::string as_string(const json &v, const std::string &place) {
  if (!v.is_string()) throw SourceError(place, "expected a string");
  return v.get<std::string>();
}

int64_t as_integer(const json &v, const std::string &place, int64_t lo, int64_t hi) {
  if (!v.is_number_integer()) throw SourceError(place, "expected an integer");
  bool ok;
  int64_t x = 0;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // The INT64_MAX test must come first: 9223372036854775808 would turn negative in the cast and
    // could pass for a value within lo and hi.
    ok = u <= static_cast<uint64_t>(INT64_MAX) && static_cast<int64_t>(u) <= hi &&
         static_cast<int64_t>(u) >= lo;
    x = static_cast<int64_t>(u);
  } else {
    x = v.get<int64_t>();
    ok = x >= lo && x <= hi;
  }
  if (!ok)
    throw SourceError(place, "value " + v.dump() + " out of range (" + std::to_string(lo) + ".." +
                                 std::to_string(hi) + ")");
  return x;
}

const json &as_array(const json &v, const std::string &place) {
  if (!v.is_array()) throw SourceError(place, "expected an array");
  return v;
}

}  // namespace rulec
