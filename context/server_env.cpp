// The server-variable list: the few entries of the process environment that
// the protection module cares about, each kept as its whole NAME=value text
// (cut to 1024 bytes by the list append).
//
// Collection reads the environment array when the process has one, else the
// initial environment in /proc/self/environ, read whole into a heap buffer
// that starts at 4096 bytes and doubles whenever a read fills it. The
// buffer always keeps one byte free after the data, which terminates the
// last entry. Collection never fails as a whole: a failed append sets the
// list's failed flag and the next entry is tried.

#include "context/server_env.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/env_names.h"

namespace tavo {

namespace {

struct server_env_state {
  func_param_list list;
  int32_t test_env_enabled;
};

server_env_state g_env{};

constexpr size_t kFirstBuffer = 4096;

// Appends entry (length len) when its name, the text before its first '=',
// is a kept name.
void keep_if_wanted(const char *entry, size_t len) {
  const void *eq = memchr(entry, '=', len);
  size_t name_len = eq != nullptr ? static_cast<size_t>(static_cast<const char *>(eq) - entry) : len;
  if (kept_env_name(entry, name_len) == nullptr) return;
  tavo_add_func_param(&g_env.list, entry, len > INT_MAX ? INT_MAX : static_cast<int>(len));
}

}  // namespace

void collect_server_env_file(const char *path) {
  tavo_free_func_params(&g_env.list);
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return;
  size_t capacity = kFirstBuffer;
  size_t used = 0;
  char *data = static_cast<char *>(malloc(capacity));
  bool complete = data != nullptr;
  while (complete) {
    size_t got = fread(data + used, 1, capacity - used, file);
    used += got;
    if (used < capacity) break;  // short read: end of file or error
    char *bigger = capacity <= SIZE_MAX / 2 ? static_cast<char *>(realloc(data, capacity * 2)) : nullptr;
    if (bigger == nullptr) complete = false;
    else {
      data = bigger;
      capacity *= 2;
    }
  }
  fclose(file);
  if (complete) {
    data[used] = '\0';  // used < capacity: the last entry is terminated
    for (size_t at = 0; at < used;) {
      size_t len = strlen(data + at);
      keep_if_wanted(data + at, len);
      at += len + 1;
    }
  }
  free(data);
}

void server_env_reset() {
  tavo_free_func_params(&g_env.list);
  g_env = server_env_state{};
}

}  // namespace tavo

using tavo::g_env;

void tavo_init_global_server(void) {
  if (environ == nullptr) {
    tavo::collect_server_env_file("/proc/self/environ");
    return;
  }
  tavo_free_func_params(&g_env.list);
  for (char **entry = environ; *entry != nullptr; ++entry) tavo::keep_if_wanted(*entry, strlen(*entry));
}

void tavo_init_global_server_no_env(void) { tavo_free_func_params(&g_env.list); }

void tavo_add_value_to_global_server(const char *text, int max) {
  tavo_add_func_param(&g_env.list, text, max);
}

void tavo_clean_global_server(void) { tavo_free_func_params(&g_env.list); }

func_param_list *tavo_get_global_server(void) { return &g_env.list; }

void tavo_check_test_enabled(void) { g_env.test_env_enabled = 0; }

int tavo_is_test_env_enabled(void) { return g_env.test_env_enabled; }
