// The debug log: each call appends one piece to the file base + "." + pid,
// opening and closing it around the write, so nothing stays open and several
// processes never share a file. Only stack buffers are used (the name and the
// formatted message); the writer is for debugging, not for the hot path.
//
// The file is created with mode 0600 (less the umask): it holds the
// parameter values of users' requests, which can carry secrets. An existing
// file keeps its mode.

#include "diagnostics/debug_log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>

namespace tavo {

void write_debug_piece(FILE *out, int kind, long long sec, long long usec, const char *msg) {
  long long msec = usec / 1000;
  switch (kind) {
    case 1:
      fprintf(out, "[%lld.%lld] %s\n", sec, msec, msg);
      break;
    case 2:
      fprintf(out, "[%lld.%lld] %s", sec, msec, msg);
      break;
    case 0:
      fprintf(out, "%s%s", msg, "");
      break;
    default:
      fprintf(out, "%s%s", msg, "\n");
      break;
  }
}

}  // namespace tavo

namespace {

// Opens name for appending, creating it with mode 0600. Null on failure.
FILE *open_for_append(const char *name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "a");
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

long tavo_write_debug_log(const char *base_path, int kind, const char *format, ...) {
  if (base_path == nullptr || format == nullptr) return 0;
  char name[tavo::kDebugLogNameSize];
  snprintf(name, sizeof name, "%s.%d", base_path, static_cast<int>(getpid()));
  FILE *f = open_for_append(name);
  if (f == nullptr) return 0;

  struct timeval tv;
  gettimeofday(&tv, nullptr);

  char message[tavo::kDebugLogMessageSize];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);

  tavo::write_debug_piece(f, kind, static_cast<long long>(tv.tv_sec), static_cast<long long>(tv.tv_usec),
                          message);
  fclose(f);
  return 0;
}
