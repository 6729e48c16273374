// The names of the malware directory, read into memory so that a mark test
// looks a path hash up without a system call. The set is reread when the
// directory changed, checked by one fstat at request start; between
// request starts, a directory found changed (one fstat a second at most)
// is asked directly until the next request start.
#pragma once

#include <cstdint>

namespace tavo {

// How soon a mark added to (or removed from) the directory takes effect at
// the latest when no request starts: seconds after the last check.
inline constexpr int64_t kMarkRecheckSeconds = 1;

// What the set says about one path hash.
enum class MarkLookup {
  kUnknown,   // no set is held for this descriptor: look the name up
  kAbsent,    // the directory had no entry of that name when last read
  kPresent,   // it had one that is not a symbolic link: a mark
  kVerify,    // it had a symbolic link (or an entry of unknown type) of
              // that name: a mark only if the link reaches an entry now
};

// Reads the names of the directory open as fd (a descriptor the caller
// keeps open) into a new set, replacing any set held. With fd negative, or
// when the directory cannot be read or the memory cannot be had, no set is
// held and every lookup answers kUnknown.
void mark_names_load(int fd);

// Rereads the set when the directory held changed since it was read (its
// status differs, or it had changed within a second of the reading, when a
// change in the same clock tick would not show). One fstat when nothing
// changed; allocates only when it rereads. Nothing without a set.
void mark_names_refresh();

// For the checks themselves: when the last check of the directory is
// kMarkRecheckSeconds old or more, one fstat; when the directory changed
// (or had changed just before it was read), lookups answer kUnknown, so
// that the directory itself is asked, until the next mark_names_refresh.
// Otherwise only reads a clock that needs no system call. Never allocates.
void mark_names_refresh_if_due();

// Answers for the SHA-256 digest (32 bytes) of a path, when the set was
// read from the directory open as fd. No system call, no allocation.
MarkLookup mark_names_lookup(int fd, const unsigned char *digest);

// True when a set is held for fd and it has no names at all: no path can
// carry a mark.
bool mark_names_empty(int fd);

}  // namespace tavo
