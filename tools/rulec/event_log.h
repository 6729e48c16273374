// Reading the PHP module's event log: one JSON object per line (the file of
// tavo.event_log, or `journalctl -t tavo -o cat`), of which only the rule
// matches are of interest here.
//
// The events are written partly from request data (URI, parameters), so a
// line is never trusted: it is read into a bounded buffer (longer lines
// are skipped whole), must parse as one JSON object naming no field twice,
// and must give the fields a match needs with the right types. A line that
// fails says why and is left out; nothing of it is used.
//
// The module writes bytes that are not UTF-8 as the escapes \u0080 to
// \u00ff, and every valid character as itself. Before parsing, those
// escapes are turned into the private-use characters U+F780 to U+F7FF, and
// after parsing back into the bytes they stand for, so every string of an
// event holds the bytes the module saw (a path with a byte 0xff is not
// taken for one with the character U+00FF). A real U+F780..U+F7FF in a value
// comes back as such a byte too, which makes the value not UTF-8: it is
// refused where that matters (script names) and shown as %XX elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace rulec {

// Longest line read; the module writes at most 16 KiB a line.
inline constexpr size_t kMaxEventLine = 64 * 1024;

// One rule match of the event log, its strings as the module saw the bytes.
struct MatchEvent {
  std::string event;     // "block" or "log_only"
  std::string time;      // "2026-12-21T03:41:00.123Z"
  std::string script;    // the script of the call, as the module named it
  std::string function;  // hooked function, include/require/eval or request
  std::string uri;       // request URI with its query (cut at 512 bytes)
  std::string info;      // the rule's text
  uint32_t rule = 0;
  uint64_t dropped = 0;  // matches the module's rate limit left out before it
};

// What one line held.
enum class LineKind {
  match,  // a block or log-only match, in the MatchEvent
  other,  // an event of another kind (load, reload, policy...): ignored
  bad,    // not an event line: the problem says why
};

// Reads lines of one event log.
class EventReader {
 public:
  // REQUIRES: in is open for reading; it stays the caller's.
  explicit EventReader(FILE *in) : in_(in) {}

  // Reads the next line into line_text (without the newline, empty for a
  // line too long to keep). False at the end of the input.
  bool next_line(std::string &line_text, bool &too_long);

  // Number of the line next_line returned last (the first is 1).
  size_t line_number() const { return line_; }

 private:
  FILE *in_;
  size_t line_ = 0;
};

// Judges one line (as next_line returned it; empty lines are other).
// For match lines fills out; for bad lines sets problem.
LineKind parse_event_line(const std::string &line, MatchEvent &out, std::string &problem);

// The bytes of s with every byte that is not part of valid UTF-8 written as
// %XX, for showing a value that may not be text.
std::string readable_text(const std::string &s);

// True when s is valid UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_utf8(const std::string &s);

}  // namespace rulec
