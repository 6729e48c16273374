// The canonical path of a file, as the system library's realpath gives it,
// for the per-call checks that resolve parameter values (the exclusion
// check, the file prechecks, the target tests).
#pragma once

#include "util/path.h"

namespace tavo {

// Writes to out the canonical path of path (symbolic links resolved, every
// component existing), exactly the result of realpath(path, out), and
// returns true; returns false where realpath fails (out then holds
// anything). REQUIRES: path terminated and shorter than kPathMax.
//
// A path in the form the lexical normalisation gives (absolute, no "." or
// ".." component, no doubled or trailing "/") is its own canonical path
// when no component of it is a symbolic link: the kernel is asked that in
// one open that refuses every link (two system calls with the close),
// where realpath reads every prefix of the path as a link (one call per
// component, each walking from the root). The answers that settle the
// question exactly are taken: opened (no link on the way), and "no such
// file" or "not a directory" (a component before which no link lies is
// missing or a file, which realpath finds as well). Anything else, a link
// on the way included, goes to realpath itself.
bool canonical_path(const char *path, char (&out)[kPathMax]);

}  // namespace tavo
