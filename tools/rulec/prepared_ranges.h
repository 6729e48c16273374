// The address ranges of the prepared dumps one build writes.
//
// A prepared dump records the address its file was mapped at while it was
// prepared, where the system chose, and a loading process maps it only
// there. Prepared one after another, each file's mapping is undone before
// the next is made, so the system hands every file the same free range:
// a process that maps the rules dump there cannot map the script index or
// a rule file as well, and those always fall back to a full restore. The
// build therefore keeps each recorded range reserved (an inaccessible
// mapping) until all files are prepared: every prepared file of one build
// records a range of its own.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace rulec {

class PreparedRanges {
 public:
  PreparedRanges() = default;
  PreparedRanges(const PreparedRanges &) = delete;
  PreparedRanges &operator=(const PreparedRanges &) = delete;
  ~PreparedRanges();  // releases every reservation

  // Reserves the range recorded in the prepared dump at path (its mapping
  // address, for its data offset + data size bytes, whole pages). Throws
  // std::runtime_error naming the path when the header cannot be read or
  // the range is not free: the next file could then share it.
  void reserve(const std::string &path);

 private:
  std::vector<std::pair<void *, size_t>> ranges_;
};

}  // namespace rulec
