// The heap-based parameter list: a caller-owned head with one malloc'd node
// per value. Each append either links a complete node or changes nothing
// but the list's failed flag.
//
// A negative maximum is taken as 0: the node keeps an empty copy and its
// limit reads 0, so no caller value can widen the copy or produce a
// negative recorded limit.

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tavo.h"

static_assert(offsetof(func_param_list, head) == 0);
static_assert(offsetof(func_param_list, tail) == 8);
static_assert(offsetof(func_param_list, count) == 16);
static_assert(offsetof(func_param_list, failed) == 20);
static_assert(sizeof(func_param_list) == 24);
static_assert(offsetof(func_param_node, value) == 0);
static_assert(offsetof(func_param_node, extra_text) == 8);
static_assert(offsetof(func_param_node, index) == 16);
static_assert(offsetof(func_param_node, next) == 24);
static_assert(offsetof(func_param_node, limit) == 32);
static_assert(sizeof(func_param_node) == 40);

namespace {

constexpr int kMaxCopy = 1024;

// Returns a malloc'd copy of the first n bytes of s (n already bounded by
// the caller to bytes before s's first NUL), or null.
char *copy_bytes(const char *s, size_t n) {
  char *copy = static_cast<char *>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

// Appends one node to list; extra_text (or null) is copied whole.
// Returns 0, or -1 after setting list->failed when memory ran out.
int append(func_param_list *list, const char *value, const char *extra_text, int max) {
  int limit = max > kMaxCopy ? kMaxCopy : (max < 0 ? 0 : max);
  if (value == nullptr) value = "";
  auto *node = static_cast<func_param_node *>(calloc(1, sizeof(func_param_node)));
  char *copy = node != nullptr ? copy_bytes(value, strnlen(value, static_cast<size_t>(limit))) : nullptr;
  char *extra = nullptr;
  if (copy != nullptr && extra_text != nullptr) extra = copy_bytes(extra_text, strlen(extra_text));
  if (copy == nullptr || (extra_text != nullptr && extra == nullptr)) {
    free(copy);
    free(node);
    list->failed = 1;
    return -1;
  }
  node->value = copy;
  node->extra_text = extra;
  node->limit = limit;
  if (list->head == nullptr) {
    node->index = 1;
    list->head = node;
    list->count = 1;
  } else {
    node->index = list->tail->index + 1;
    list->tail->next = node;
    list->count += 1;
  }
  list->tail = node;
  return 0;
}

}  // namespace

int tavo_add_func_param(func_param_list *list, const char *value, int max) {
  return append(list, value, nullptr, max);
}

int tavo_add_func_param_value(func_param_list *list, const char *value, const void *, int max) {
  return append(list, value, nullptr, max);
}

int tavo_add_func_param_value_add(func_param_list *list, const char *value, const char *extra_text,
                                  int max) {
  return append(list, value, extra_text, max);
}

void tavo_free_func_params(func_param_list *list) {
  if (list->head == nullptr) return;
  for (func_param_node *node = list->head; node != nullptr;) {
    func_param_node *next = node->next;
    free(node->value);
    free(node->extra_text);
    free(node);
    node = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
}
