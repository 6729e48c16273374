/*
 * tavo_trial.c - trying new rule database files in a child process before
 * the loaded copy is let go.
 *
 * The library holds one database per process, and a load never releases
 * the copy in hand: to load again, the caller releases first. A reload that
 * released a good copy and then met damaged files would leave the process
 * with nothing. So a reload first asks a forked child: it releases its
 * inherited copy, runs the very same tavo_make_global_copy the worker
 * would run (same settings, same files, same lock), reports the return
 * code and the form it got through a pipe and ends with _exit. Only when
 * the child loaded does the worker release its copy and load for real.
 *
 * Invariants and why:
 *  - The child runs no PHP code and no PHP shutdown: it calls the library
 *    and _exit only. It starts with every signal blocked (blocked in the
 *    parent around fork, so no handler of PHP or of the server (php-fpm's
 *    or Apache's shutdown handlers) can run in it even for an instant); a
 *    fault in the library is still fatal to it (the kernel does not let a
 *    blocked SIGSEGV or SIGBUS through to a handler), and SIGKILL ends it.
 *    It dies with its parent (PR_SET_PDEATHSIG), so a worker ended by its
 *    server never leaves a trial behind.
 *  - The report travels through a pipe, not the exit status: a SIGCHLD
 *    disposition of SIG_IGN (children reaped by the kernel) or another
 *    handler that reaps children cannot take it away. The child is reaped
 *    with waitpid on its own pid; ECHILD (already reaped) is fine.
 *  - The wait is bounded: a child that has not reported within
 *    kTrialTimeoutMs (a lock held by a writer that never lets go, a file
 *    system that hangs) is killed and the trial counts as refused.
 *  - Memory: fork copies the worker's page tables; the child's own writes
 *    (releasing the inherited copy, the new copy) are private copies that
 *    vanish with it. The worker's memory does not change.
 *
 * Cost: one fork, one load in the child and its wait, once per change of
 * the files per process; never on a request that changes nothing.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define kTrialTimeoutMs 5000

/* What the child writes: the library's return code, then 1 when the
 * pattern database is the form loaded. */
#define kReportBytes 2

static long long monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* The child: everything blocked, dies with parent_pid. Never returns. */
static void trial_child(int report_fd, pid_t parent_pid) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent_pid) _exit(1); /* the parent ended before prctl */
  tx_db_release_library_copy();
  int rc = tx_db_make_library_copy();
  unsigned char report[kReportBytes] = {(unsigned char)rc,
                                        (unsigned char)(rc == TAVO_LOAD_OK && tavo_get_database_version() == 1)};
  ssize_t written = write(report_fd, report, sizeof report);
  _exit(written == (ssize_t)sizeof report ? 0 : 1);
}

/* Reads the child's report from fd until it is whole, the child closes the
 * pipe (it ended) or the deadline passes. Returns the bytes read; sets
 * *timed_out when the deadline ended the wait. */
static size_t read_report(int fd, unsigned char *report, bool *timed_out) {
  long long deadline = monotonic_ms() + kTrialTimeoutMs;
  size_t got = 0;
  *timed_out = false;
  while (got < kReportBytes) {
    long long left = deadline - monotonic_ms();
    if (left <= 0) {
      *timed_out = true;
      break;
    }
    struct pollfd p = {.fd = fd, .events = POLLIN};
    int n = poll(&p, 1, (int)left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      *timed_out = true;
      break;
    }
    ssize_t r = read(fd, report + got, kReportBytes - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break; /* the child ended without a whole report */
    got += (size_t)r;
  }
  return got;
}

/* Reaps pid (after a kill too); returns its wait status, or -1 when it was
 * reaped elsewhere. */
static int reap(pid_t pid) {
  int status;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool tx_trial_load(tx_trial_result *out) {
  *out = (tx_trial_result){.rc = -1, .pattern_db = false, .signal = 0, .timed_out = false};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    trial_child(fds[1], parent);
  }
  sigprocmask(SIG_SETMASK, &saved, NULL);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  unsigned char report[kReportBytes];
  size_t got = read_report(fds[0], report, &out->timed_out);
  close(fds[0]);
  if (out->timed_out) kill(pid, SIGKILL);
  int status = reap(pid);
  if (got == kReportBytes) {
    out->rc = report[0];
    out->pattern_db = report[1] != 0;
  } else if (status != -1 && WIFSIGNALED(status) && !out->timed_out) {
    out->signal = WTERMSIG(status);
  }
  return true;
}
