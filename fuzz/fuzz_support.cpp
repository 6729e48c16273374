// See fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fuzz {

MemFile::MemFile(const char *name) {
  fd_ = memfd_create(name, MFD_CLOEXEC);
  if (fd_ < 0) {
    perror("memfd_create");
    abort();
  }
  // The path names the descriptor through /proc/self, so it works only inside this process and
  // while fd_ stays open.
  snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
}

void MemFile::set(const void *data, size_t size) {
  // Emptying the file first keeps a shorter input from being followed by the tail of a longer
  // earlier one. With size 0 the write is skipped.
  if (ftruncate(fd_, 0) != 0 ||
      (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
    perror("memfd write");
    abort();
  }
}

void write_file(const std::string &path, const void *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A short write counts as a failure too, so a target never goes on with a truncated file.
  if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) ||
      close(fd) != 0) {
    perror(path.c_str());
    abort();
  }
}

void require_private_mounts() {
  const char *flag = getenv("TAVO_PRIVATE_NS");
  if (flag == nullptr || strcmp(flag, "1") != 0) {
    fprintf(stderr, "refusing to run: start this target through scripts/private-run\n");
    exit(2);
  }
}

void note(const char *what) {
  // The environment is read once, at the first call.
  static const bool verbose = getenv("TAVO_FUZZ_VERBOSE") != nullptr;
  if (verbose) fprintf(stderr, "  %s\n", what);
}

namespace {

std::string g_scratch;

void remove_scratch() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which matters in an exit
  // handler.
  if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

}  // namespace

const std::string &scratch_dir() {
  if (g_scratch.empty()) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/tavo-fuzz.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name. g_scratch is set
    // only after success, and being non-empty it keeps later calls from registering the handler
    // again.
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    g_scratch = pattern;
    atexit(remove_scratch);
  }
  return g_scratch;
}

std::string_view Splitter::part() {
  // Too short for a length prefix: the last byte, if there is one, is itself the part.
  if (left_ < 2) return rest();
  // Bytes 05 01 give 5 + 256 = 261; with 100 bytes left after the prefix, the part is cut to 100.
  size_t len = p_[0] | (size_t{p_[1]} << 8);
  p_ += 2;
  left_ -= 2;
  if (len > left_) len = left_;
  std::string_view v(reinterpret_cast<const char *>(p_), len);
  p_ += len;
  left_ -= len;
  return v;
}

std::string_view Splitter::rest() {
  // The view points into the caller's input and is valid only as long as that is.
  std::string_view v(reinterpret_cast<const char *>(p_), left_);
  p_ += left_;
  left_ = 0;
  return v;
}

uint8_t Splitter::byte() {
  // Exhausted input reads as 0, so a short input still decodes.
  if (left_ == 0) return 0;
  --left_;
  return *p_++;
}

}  // namespace fuzz
