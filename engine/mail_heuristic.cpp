// The mail and socket heuristic: does the hooked call send mail, or open a
// connection to a mail port (25, 465, 587)? Names compare as whole strings,
// case-sensitive; the port is read only for the four connection functions,
// from the parameter slot each one takes it from, the way strtol reads it.

#include <cstdlib>
#include <cstring>

#include "context/param_slots.h"
#include "engine/heuristics.h"

namespace {

// True when text, read as a base-10 integer the way strtol reads it (leading
// white space and a sign accepted, stopping at the first non-digit; no
// digits give 0) and taken as a 32-bit int, is a mail port.
bool is_mail_port(const char *text) {
  int port = static_cast<int>(strtol(text, nullptr, 10));
  return port == 25 || port == 465 || port == 587;
}

// True when slot i is in use and its recorded length is above 0.
bool has_value(int i) { return tavo::param_count() > i && tavo::param_length(i) > 0; }

}  // namespace

int tavo_check_mail_heuristic(const char *function_name) {
  // A missing name (a rule or function entry without one) adds no detection.
  if (function_name == nullptr) return 0;
  if (strcmp(function_name, "mail") == 0) return 1;
  if (strcmp(function_name, "fsockopen") == 0 || strcmp(function_name, "pfsockopen") == 0) {
    return has_value(1) && is_mail_port(tavo::param_text(1)) ? 1 : 0;
  }
  if (strcmp(function_name, "socket_connect") == 0) {
    return has_value(2) && is_mail_port(tavo::param_text(2)) ? 1 : 0;
  }
  if (strcmp(function_name, "stream_socket_client") == 0) {
    if (!has_value(0)) return 0;
    // The first ":" counts, so "tcp://host:465" reads the port text "//host:465".
    char address[256] = {};
    const char *text = tavo::param_text(0);
    memcpy(address, text, strnlen(text, sizeof address - 1));
    const char *colon = strchr(address, ':');
    return colon != nullptr && is_mail_port(colon + 1) ? 1 : 0;
  }
  return 0;
}
