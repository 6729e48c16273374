// exclcomp [test-string]
//
// Compiles the administrator's exclusion list, one PCRE expression per line,
// into one pattern and stores its compiled image for the runtime. Lines
// L1..Ln combine as "(L1)|L2|...|Ln": only the first is parenthesised, which
// fixes the compiled bytes and the capture count the runtime sees.
//
// The old compiled file is removed first, so every way out before the
// compile step leaves no compiled file behind.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exclusion/paths.h"
#include "tavo.h"

namespace {

// The combined pattern under construction; never written past its capacity.
struct pattern_buffer {
  char *data;
  size_t capacity;
  size_t length;
};

// Strips a line end of LF, CR or CR LF; also cuts a CR LF found one byte
// before the end of a final line without line end ("ab\rc" keeps "ab").
void cut_line_end(char *line, size_t n) {
  if (line[n - 1] == '\n' || line[n - 1] == '\r') line[n - 1] = '\0';
  if (n > 1 && (line[n - 2] == '\n' || line[n - 2] == '\r')) line[n - 2] = '\0';
}

// Appends one kept line; returns false (appending nothing) when it would not
// fit, which can only happen when the file grew after its size was read.
bool append_line(pattern_buffer &buf, const char *line) {
  size_t n = strlen(line);
  size_t needed = (buf.length == 0 ? n + 2 : n + 1) + 1;  // text and terminator
  if (needed > buf.capacity - buf.length) return false;
  char *at = buf.data + buf.length;
  if (buf.length == 0) {
    *at++ = '(';
    memcpy(at, line, n);
    at[n] = ')';
    buf.length += n + 2;
  } else {
    *at++ = '|';
    memcpy(at, line, n);
    buf.length += n + 1;
  }
  buf.data[buf.length] = '\0';
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  unlink(tavo::kCompiledPatternPath);
  if (argc > 1) test_string = argv[1];

  struct stat st;
  if (stat(tavo::kExclusionListPath, &st) != 0 || st.st_size <= 0) return 0;
  size_t size = static_cast<size_t>(st.st_size);

  char *line = static_cast<char *>(calloc(size + 1, 1));
  if (line == nullptr) {
    fputs("Can't alocate memory for file reading\n", stderr);
    return 255;
  }
  pattern_buffer pattern{static_cast<char *>(calloc(2 * (size + 1), 1)), 2 * (size + 1), 0};
  if (pattern.data == nullptr) {
    fputs("Can't alocate memory for file reading. Second buffer\n", stderr);
    free(line);
    return 255;
  }
  FILE *in = fopen(tavo::kExclusionListPath, "r");
  if (in == nullptr) {
    fputs("Can't open file for reading\n", stderr);
    free(line);
    free(pattern.data);
    return 255;
  }

  // fgets's limit is an int; a list of 2 GiB or more is read in pieces.
  int limit = size + 1 > 0x7fffffff ? 0x7fffffff : static_cast<int>(size + 1);
  while (!feof(in) && fgets(line, limit, in) != nullptr) {
    size_t n = strlen(line);
    if (n == 0) continue;
    cut_line_end(line, n);
    if (line[0] == '\0') continue;
    if (!append_line(pattern, line)) break;
  }

  if (pattern.length > 0) tavo_compile_abs_regex(pattern.data, tavo::kCompiledPatternPath, 0);

  fclose(in);
  free(line);
  free(pattern.data);
  return 0;
}
