// Staged output files (see output_files.h).
#include "tools/rulec/output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace rulec {

namespace fs = std::filesystem;

// After a commit that stopped halfway, committed_ is still false, so this also runs then: names
// already renamed no longer exist and their unlink result is ignored, while the remaining
// temporaries are removed.
OutputSet::~OutputSet() {
  if (committed_) return;
  for (const auto &[tmp, final_path] : staged_) ::unlink(tmp.c_str());
}

std::string OutputSet::stage_path(const std::string &path) {
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) throw std::runtime_error(parent.string() + ": " + ec.message());
  // The temporary sits in the target's own directory so that the later rename stays on one
  // filesystem; with process id 42, "d/x" is staged as "d/x.tmp.42".
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  // Recorded before any file exists, so a failed open or write in add still leaves the destructor
  // a name to remove.
  staged_.emplace_back(tmp, path);
  return tmp;
}

void OutputSet::add(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::string tmp = stage_path(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(tmp + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may overwrite errno, so the write's error is saved first for the message.
      int e = errno;
      ::close(fd);
      throw std::runtime_error(tmp + ": " + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error(tmp + ": " + std::strerror(errno));
}

void OutputSet::commit() {
  for (const auto &[tmp, final_path] : staged_)
    if (::rename(tmp.c_str(), final_path.c_str()) != 0)
      throw std::runtime_error(final_path + ": " + std::strerror(errno));
  committed_ = true;
}

std::vector<unsigned char> read_file(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::vector<unsigned char> out;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  // The error flag must be read before fclose, because fread also returns 0 at a normal end of
  // file.
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) throw std::runtime_error(path + ": read error");
  return out;
}

}  // namespace rulec
