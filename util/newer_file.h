// Choosing between the two locations of a file that a newer release may
// write under a second name.
#pragma once

namespace tavo {

// Which of two candidate files to use.
enum class file_choice {
  kNeither,  // neither exists
  kFirst,
  kSecond,
};

// The only one of first and second that exists, else the one modified
// later by whole seconds, first on a tie. Existence is what stat reports;
// a file that cannot be examined counts as absent.
file_choice newer_file(const char *first, const char *second);

}  // namespace tavo
