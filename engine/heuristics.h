// Small tests the rule engines build on: the mail and socket heuristic, the
// parameter and script matchers, and the domain cut of a URL-like value.
// Internal to the library; the names are the engine's own.
#pragma once

#include <cstddef>

#include "tavo.h"

namespace tavo {

// Size of the destination of tavo_extract_domain_name.
inline constexpr size_t kDomainBufferSize = 256;

}  // namespace tavo

struct param_matcher;
struct rule_record;

// Returns 1 when the hooked call function_name sends mail ("mail") or opens
// a connection to port 25, 465 or 587: fsockopen and pfsockopen read the
// port from parameter 1, socket_connect from parameter 2, and
// stream_socket_client from parameter 0 after its first ":". Names compare
// exactly; any other name, a missing parameter and a null name give 0.
// Internal: not exported (declared here, not in tavo.h).
int tavo_check_mail_heuristic(const char *function_name);

// Returns 1 when parameter index of the current call satisfies matcher
// (type 1: the value begins with the literal; type 2: the pattern matches
// anywhere in it), or when the matcher's type places no condition; 0 when
// the parameter is not recorded or does not match. REQUIRES: matcher valid.
// Internal: not exported (declared here, not in tavo.h).
int tavo_precheck_param_fop(const param_matcher *matcher, int index);

// Writes the host part of value (a terminated string; null reads as empty)
// to dst: the text after the first "://" (or all of value), without a
// leading "www.", up to the first ":" or "/", at most 255 bytes, terminated.
// Values of at most 3 bytes, and hosts of at most 3 bytes after "://", are
// copied whole with strncpy semantics over 255 bytes.
// REQUIRES: dst holds kDomainBufferSize bytes and its last byte is 0.
// Internal: not exported (declared here, not in tavo.h).
void tavo_extract_domain_name(const char *value, char *dst);

// Returns 1 when the current script's file name satisfies rule's
// script_match (type 1: the name is not empty and ends with the literal;
// type 2: the pattern matches anywhere in it), or when its type places no
// condition; else 0. REQUIRES: rule valid.
// Internal: not exported (declared here, not in tavo.h).
int tavo_precheck_script_ext(const rule_record *rule);
