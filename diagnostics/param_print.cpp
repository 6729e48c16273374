// Writes the parameters of a hooked call to the debug log as one line:
// "[stamp] FUNC PARAMS name:" then every value followed by ",", then the
// newline, each as its own append (so pieces of several threads can
// interleave within a line).

#include "context/param_slots.h"
#include "tavo.h"

namespace {

constexpr int kHeaderKind = 2;   // stamp, no newline
constexpr int kPieceKind = 0;    // message alone
constexpr int kLineEndKind = 3;  // message and newline

}  // namespace

void tavo_print_params(const func_param_list *list, const char *function_name, const char *base_path) {
  if (list == nullptr || base_path == nullptr) return;
  tavo_write_debug_log(base_path, kHeaderKind, "FUNC PARAMS %s:", function_name != nullptr ? function_name : "");
  for (const func_param_node *node = list->head; node != nullptr; node = node->next)
    tavo_write_debug_log(base_path, kPieceKind, "%s,", node->value != nullptr ? node->value : "");
  tavo_write_debug_log(base_path, kLineEndKind, "%s", "");
}

void tavo_print_params_new(const char *function_name, const char *base_path) {
  int count = tavo::param_count();
  if (count == 0 || base_path == nullptr) return;
  tavo_write_debug_log(base_path, kHeaderKind, "FUNC PARAMS %s:", function_name != nullptr ? function_name : "");
  for (int i = 0; i < count && i < tavo::kParamSlotCount; ++i)
    tavo_write_debug_log(base_path, kPieceKind, "%s,", tavo::param_text(i));
  tavo_write_debug_log(base_path, kLineEndKind, "%s", "");
}
