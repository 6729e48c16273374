// All-or-nothing output: files are staged under temporary names in their
// target directories and renamed into place only when every one of them has
// been written, so a failed run leaves no partial output file.
#pragma once

#include <string>
#include <vector>

namespace rulec {

class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet &) = delete;
  OutputSet &operator=(const OutputSet &) = delete;
  ~OutputSet();  // removes every staged file not committed

  // Stages bytes for path (directories are created). Throws
  // std::runtime_error naming the path on failure.
  void add(const std::string &path, const std::vector<unsigned char> &bytes);

  // Returns a temporary path beside path for a writer that writes files
  // itself (the dump writers); the file there is renamed to path on commit.
  std::string stage_path(const std::string &path);

  // Renames every staged file into place. Throws on failure.
  void commit();

 private:
  std::vector<std::pair<std::string, std::string>> staged_;  // temporary, final
  bool committed_ = false;
};

// Reads a whole file. Throws std::runtime_error naming the path.
std::vector<unsigned char> read_file(const std::string &path);

}  // namespace rulec
