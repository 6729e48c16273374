// The 21 kept server-variable names and their exact-match test.
//
// A name is looked up with a perfect hash built at compile time: the slot
// mixes the name's length, its second byte and its last byte, and each of
// the 21 names owns a slot of its own (checked by a static_assert), so a
// lookup costs one hash and at most one byte comparison run. Names shorter
// than 9 or longer than 20 bytes are rejected before any byte is read.

#include "context/env_names.h"

#include <array>
#include <cstring>
#include <string_view>

namespace tavo {

namespace {

constexpr std::array<std::string_view, 21> kKeptNames = {
    "HTTP_HOST",        "SERVER_NAME",         "SERVER_PORT",        "REMOTE_ADDR",
    "REQUEST_SCHEME",   "SCRIPT_URI",          "SCRIPT_NAME",        "PHPE_SCRIPT_URI",
    "PHPE_DOCUMENT_ROOT", "HTTP_REPEATER_HASH", "HTTP_TEST_SUITE",    "SCRIPT_FILENAME",
    "DOCUMENT_ROOT",    "REQUEST_URI",         "PHPE_REQUEST_METHOD", "PHPE_REQUEST_URI",
    "PHPE_REQUEST_SCHEME", "REQUEST_METHOD",   "PHPE_SERVER_NAME",   "QUERY_STRING",
    "HTTP_JENKINS_JOB",
};

constexpr size_t kMinName = 9;
constexpr size_t kMaxName = 20;
constexpr size_t kTableSize = 64;

// REQUIRES: len >= 2 bytes readable at name.
constexpr size_t name_slot(const char *name, size_t len) {
  return (len * 6 + static_cast<unsigned char>(name[1]) * 4 +
          static_cast<unsigned char>(name[len - 1])) % kTableSize;
}

// Slot -> index into kKeptNames + 1; 0 marks an empty slot.
constexpr std::array<unsigned char, kTableSize> build_table() {
  std::array<unsigned char, kTableSize> table{};
  for (size_t i = 0; i < kKeptNames.size(); ++i) {
    table[name_slot(kKeptNames[i].data(), kKeptNames[i].size())] = static_cast<unsigned char>(i + 1);
  }
  return table;
}

constexpr std::array<unsigned char, kTableSize> kTable = build_table();

// Every name still finds itself: no two names share a slot.
constexpr bool hash_is_perfect() {
  for (size_t i = 0; i < kKeptNames.size(); ++i)
    if (kTable[name_slot(kKeptNames[i].data(), kKeptNames[i].size())] != i + 1) return false;
  return true;
}
static_assert(hash_is_perfect());

constexpr bool every_name_in_range() {
  for (std::string_view name : kKeptNames)
    if (name.size() < kMinName || name.size() > kMaxName) return false;
  return true;
}
static_assert(every_name_in_range());

}  // namespace

const char *kept_env_name(const char *name, size_t len) {
  if (len < kMinName || len > kMaxName) return nullptr;
  unsigned char entry = kTable[name_slot(name, len)];
  if (entry == 0) return nullptr;
  std::string_view kept = kKeptNames[entry - 1];
  if (kept.size() != len || memcmp(kept.data(), name, len) != 0) return nullptr;
  return kept.data();  // each literal is NUL-terminated
}

}  // namespace tavo
