// The many-process soak: shared pieces of its program (soak.cpp).
//
// A fixed-seed list of checks (calls.cpp) is run by many worker processes
// against the example rule set in its three loaded forms (run.cpp): the
// rules dump mapped from its prepared form, the rules dump restored from
// its dump file, and the pattern database. Every verdict is compared with
// the one a single reference process gave for the same database, while a
// writer process (writer.cpp) keeps replacing the rules dump files and the
// compiled exclusion pattern.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// The three forms a worker loads.
enum class Form : uint8_t { kMapped, kRestored, kPatternDb };

// The two databases: the rules dump (either form) and the pattern database.
inline int database_of(Form f) { return f == Form::kPatternDb ? 1 : 0; }

// One check of the list: the start of a request (request-start check for
// the script) or one hooked call made in it.
struct Check {
  bool request_start;
  uint8_t log_mode;
  uint8_t min_level;
  int8_t group_id;
  uint16_t script;      // index into CheckList::scripts
  uint16_t function;    // index into CheckList::functions
  uint8_t value_param;  // which parameter is the checked value
  uint8_t param_count;
  uint32_t first_param;  // index of the first of param_count strings
};

struct CheckList {
  std::vector<std::string> scripts;    // each name's storage is its identity
  std::vector<std::string> functions;  // PHP function names
  std::vector<std::string> strings;    // parameter values
  std::vector<Check> checks;
  size_t malicious_calls = 0;          // calls made from a malicious template
};

// Makes count checks from a fixed seed: requests of 1 to 8 calls from the
// scripts of the example rule set, each call drawn from benign and
// malicious templates per function. The same count gives the same list.
CheckList make_check_list(size_t count);

// What one check decided, comparable between processes (no pointers).
struct Verdict {
  uint8_t hooked;      // the function was hooked (a request start: 1)
  uint8_t mark_hit;    // the parameter check upper-cased the mark
  uint8_t rce_flag;    // the thread's RCE logger flag after the checks
  uint8_t recognizer;  // 0 none, 1 Common, 2 Internal, 3 Log, 9 other
  int32_t status;
  int32_t action;
  uint32_t rule_id;
  int32_t category;
  uint32_t filtered_action;  // tavo_result_action for a fixed action
  uint32_t info_hash;        // FNV-1a of the info text, 0 for none
  uint32_t reserved;
};
static_assert(sizeof(Verdict) == 32);

bool same_verdict(const Verdict &a, const Verdict &b);

// Where the soak installs the example rule set.
struct Paths {
  std::string staging;      // tavo-rulec's output
  std::string exclusions;   // the combined exclusion pattern (its source)
};

// Loads form (the rule database, its whitelist, script index and the
// compiled exclusion pattern). Returns the form actually loaded (a mapped
// load may fall back to a restore), or -1 when the load failed.
int load_form(Form form);

// Releases everything load_form took.
void release_all();

// Runs every check of list against the loaded database, writing one
// verdict per check to out. REQUIRES: out holds list.checks.size() records;
// a database is loaded.
void run_checks(const CheckList &list, Verdict *out);

// This process's memory: resident set and virtual size in KiB (from
// /proc/self/statm), and the bytes the C heap has handed out and not got
// back (mallinfo2; 0 under the sanitizers' allocator). -1 when unknown.
struct Memory {
  long rss_kib;
  long virtual_kib;
  long heap_bytes;
};
Memory memory_now();

// The writer's loop: until *stop is non-zero, replaces the rules dump files
// with the bytes of the staged ones under an exclusive lock on the lock
// file, then recompiles the exclusion pattern into place; every file is
// written under a temporary name and renamed. Sleeps pause_us between
// rewrites. Returns the number of rewrites, or -1 on a failure (reported on
// standard error).
long run_writer(const Paths &paths, const std::atomic<int> *stop, unsigned pause_us);

}  // namespace soak
