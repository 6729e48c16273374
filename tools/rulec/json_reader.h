// Strict reading of the rule source: every object is read through an
// ObjectReader, which knows the place (a JSON pointer) it reads from and
// refuses unknown fields, missing fields, wrong types and out-of-range
// values with a SourceError naming that place.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rulec {

using json = nlohmann::ordered_json;

// A problem in the rule source (or in a file being decoded) at a place.
struct SourceError : std::runtime_error {
  std::string place;
  std::string problem;
  SourceError(std::string place_, std::string problem_)
      : std::runtime_error(place_ + ": " + problem_), place(std::move(place_)),
        problem(std::move(problem_)) {}
};

// Parses text as JSON; a syntax error becomes a SourceError whose place is
// "LINE:COLUMN" of the offending byte.
json parse_source_text(std::string_view text);

// The place of element i / field name below place.
std::string place_index(const std::string &place, size_t i);
std::string place_field(const std::string &place, std::string_view name);

// An address or offset of a decoded file as it appears in a SourceError's
// problem: lowercase hex with "0x".
std::string hex(uint64_t v);

class ObjectReader {
 public:
  // REQUIRES nothing: a non-object value is refused with a SourceError.
  ObjectReader(const json &value, std::string place);

  bool has(std::string_view name) const;
  const json &get(std::string_view name);  // required field
  std::string place_of(std::string_view name) const { return place_field(place_, name); }
  const std::string &place() const { return place_; }

  std::string string(std::string_view name);
  std::string string_or(std::string_view name, std::string fallback);
  bool boolean_or(std::string_view name, bool fallback);
  int64_t integer(std::string_view name, int64_t lo, int64_t hi);
  int64_t integer_or(std::string_view name, int64_t lo, int64_t hi, int64_t fallback);
  uint64_t unsigned_or(std::string_view name, uint64_t hi, uint64_t fallback);
  const json *optional(std::string_view name);  // null when absent

  // Refuses every field that was not asked for. Call after reading.
  void done() const;

 private:
  const json &obj_;
  std::string place_;
  std::set<std::string, std::less<>> seen_;
};

// Value checks for array elements and other values read without a reader.
std::string as_string(const json &v, const std::string &place);
int64_t as_integer(const json &v, const std::string &place, int64_t lo, int64_t hi);
const json &as_array(const json &v, const std::string &place);

}  // namespace rulec
