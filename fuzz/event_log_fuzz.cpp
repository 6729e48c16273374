// Fuzz target "event_log": `tavo-rulec learn` over an event log of the PHP
// module (tools/rulec/learn.h), the input being the log.
//
// Whatever the log holds, the proposals must be a rule source the tool
// takes, every proposed script must be absolute and in normal form, and
// the proposals merged into a source must give a source the tool takes.
// A failure aborts with what went wrong.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/rulec/learn.h"
#include "tools/rulec/source.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

namespace {

// A source the proposals are merged into: a version 3 file, the strictest.
const char kSource[] = R"({"whitelists": {"rules_whitelist": {"version": 3, "entries": [
    {"script": "/var/www/site/a.php", "rules": [11]}, {"script": "", "rules": [12]}]}}})";

[[noreturn]] void fail(const char *what, const std::string &detail) {
  fprintf(stderr, "event_log: %s: %s\n", what, detail.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MemFile file("event_log");
  file.set(data, size);
  rulec::LearnOptions opt;
  opt.event_files = {file.path()};
  opt.blocks = size % 2 == 1;
  try {
    rulec::Learned learned = rulec::learn_from_events(opt, nullptr);
    for (const rulec::Proposal &p : learned.proposals)
      if (p.script.empty() || p.script[0] != '/' || p.script.find("/../") != std::string::npos ||
          p.script.find("//") != std::string::npos)
        fail("script proposed", rulec::quoted(p.script));
    std::string text = rulec::proposal_source(learned, "rules_whitelist").dump(2, ' ', true);
    (void)rulec::read_rule_set(rulec::parse_source_text(text));
    rulec::json merged = rulec::merge_proposals(rulec::parse_source_text(kSource), learned, "rules_whitelist");
    (void)rulec::read_rule_set(rulec::parse_source_text(merged.dump(2, ' ', true)));
    fuzz::note(learned.proposals.empty() ? "no proposal" : "proposals");
  } catch (const std::exception &e) {
    fail("exception", e.what());
  }
  return 0;
}
