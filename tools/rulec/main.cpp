// tavo-rulec: the rule compiler for people who maintain rule sets.
//
//   tavo-rulec build SOURCE.json --out DIR [--malware-dir DIR]
//       reads the rule source and writes every file it defines into DIR (a
//       staging directory, for inspection or packaging). Nothing is
//       written unless everything compiles.
//   tavo-rulec install SOURCE.json [--root DIR] [--malware-dir DIR]
//       builds, checks and renames every file into the system's fixed
//       paths (below DIR when given) under the rule directory's lock, so
//       PHP processes reading or mapping the old files are never shown a
//       half-written one (install.h). Never copy over an installed file.
//   tavo-rulec check SOURCE.json
//       reads and checks the source only.
//   tavo-rulec inspect FILE
//       prints the file decoded back into the source form.
//   tavo-rulec test SOURCE.json
//       installs the rules into the (private) fixed directories and runs
//       every rule's examples through the library in both database forms
//       (rule_tests.h); runs inside scripts/private-run only.
//   tavo-rulec learn EVENTS... [--source SOURCE] [--whitelist NAME] [--blocks]
//   tavo-rulec learn EVENTS... --merge SOURCE --out OUT [--whitelist NAME] [--blocks]
//       proposes whitelist entries from the PHP module's event logs
//       (learn.h): printed as a rule source holding only the whitelist, or
//       merged into SOURCE and written to OUT. Messages about left-out
//       lines and refused scripts go to standard error.
//
// Exit status 0 on success, 1 on a problem (message "WHERE: PLACE: PROBLEM"
// on standard error), 2 on a usage error.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "tools/rulec/compile.h"
#include "tools/rulec/examples.h"
#include "tools/rulec/install.h"
#include "tools/rulec/learn.h"
#include "tools/rulec/output_files.h"
#include "tools/rulec/rule_tests.h"
#include "tools/rulec/source.h"

namespace {

int usage() {
  std::fputs("usage: tavo-rulec build SOURCE.json --out DIR [--malware-dir DIR]\n"
             "       tavo-rulec install SOURCE.json [--root DIR] [--malware-dir DIR]\n"
             "       tavo-rulec check SOURCE.json\n"
             "       tavo-rulec inspect FILE\n"
             "       tavo-rulec test SOURCE.json\n"
             "       tavo-rulec learn EVENTS... [--source SOURCE.json] [--whitelist NAME] [--blocks]\n"
             "       tavo-rulec learn EVENTS... --merge SOURCE.json --out OUT.json [--whitelist NAME] "
             "[--blocks]\n",
             stderr);
  return 2;
}

rulec::json read_source(const std::string &path) {
  std::vector<unsigned char> bytes = rulec::read_file(path);
  std::string text(bytes.begin(), bytes.end());
  return rulec::parse_source_text(text);
}

// The checked rule set of the source at path; its examples are checked too.
rulec::RuleSet load(const std::string &path) {
  rulec::json doc = read_source(path);
  rulec::RuleSet rs = rulec::read_rule_set(doc);
  rulec::read_examples(doc);
  return rs;
}

// Reads the "--name value" options after the source argument into the
// strings flags names. False for an unknown option or one without a value.
bool read_options(int argc, char **argv, const std::map<std::string, std::string *> &flags) {
  for (int i = 3; i < argc; i += 2) {
    auto it = flags.find(argv[i]);
    if (it == flags.end() || i + 1 >= argc) return false;
    *it->second = argv[i + 1];
  }
  return true;
}

// tavo-rulec learn: the arguments after "learn" are event files and options
// in any order.
int run_learn(int argc, char **argv, std::string &where) {
  rulec::LearnOptions opt;
  std::string source, merge, out;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    std::string *value = a == "--source" ? &source : a == "--merge" ? &merge : a == "--out" ? &out
                         : a == "--whitelist" ? &opt.whitelist : nullptr;
    if (value != nullptr) {
      if (++i >= argc) return usage();
      *value = argv[i];
    } else if (a == "--blocks") {
      opt.blocks = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage();
    } else {
      opt.event_files.push_back(a);
    }
  }
  if (opt.event_files.empty() || (!source.empty() && !merge.empty()) || merge.empty() != out.empty())
    return usage();
  if (!merge.empty()) source = merge;
  rulec::json doc;
  std::optional<rulec::RuleSet> rs;
  if (!source.empty()) {
    where = source;
    doc = read_source(source);
    rs = load(source);
  }
  where = "tavo-rulec learn";
  rulec::Learned learned = rulec::learn_from_events(opt, rs ? &*rs : nullptr);
  rulec::json result = merge.empty() ? rulec::proposal_source(learned, opt.whitelist)
                                     : rulec::merge_proposals(doc, learned, opt.whitelist);
  // The result must be a source the tool takes; a whitelist name that is
  // not a relative path is refused here.
  (void)rulec::read_rule_set(result);
  rulec::read_examples(result);
  for (const std::string &m : learned.messages) std::fprintf(stderr, "tavo-rulec learn: %s\n", m.c_str());
  std::fprintf(stderr, "tavo-rulec learn: %s\n", learned.summary.c_str());
  std::string text = result.dump(2, ' ', true) + "\n";
  if (merge.empty()) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  rulec::OutputSet files;
  files.add(out, std::vector<unsigned char>(text.begin(), text.end()));
  files.commit();
  return 0;
}

int run(int argc, char **argv, std::string &where) {
  if (argc >= 2 && std::string(argv[1]) == "learn") return run_learn(argc, argv, where);
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  where = argv[2];
  if (cmd == "inspect" && argc == 3) {
    std::cout << rulec::inspect_file(argv[2]).dump(2) << "\n";
    return 0;
  }
  if (cmd == "check" && argc == 3) {
    load(argv[2]);
    return 0;
  }
  if (cmd == "test" && argc == 3) {
    // The source is checked before the private namespace is asked for, so
    // a source with a problem gets the message every other command gives.
    load(argv[2]);
    rulec::json doc = read_source(argv[2]);
    rulec::require_private_rule_directory();
    return rulec::run_rule_tests(doc, stdout) == 0 ? 0 : 1;
  }
  if (cmd == "install") {
    rulec::InstallOptions opt;
    if (!read_options(argc, argv, {{"--root", &opt.root}, {"--malware-dir", &opt.malware_dir}}))
      return usage();
    rulec::install_rule_set(load(argv[2]), opt);
    return 0;
  }
  if (cmd != "build") return usage();
  rulec::BuildOptions opt;
  if (!read_options(argc, argv, {{"--out", &opt.out_dir}, {"--malware-dir", &opt.malware_dir}}) ||
      opt.out_dir.empty())
    return usage();
  rulec::RuleSet rs = load(argv[2]);
  rulec::OutputSet out;
  rulec::build_rule_set(rs, opt, out);
  out.commit();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string where = "tavo-rulec";
  try {
    return run(argc, argv, where);
  } catch (const rulec::SourceError &e) {
    std::fprintf(stderr, "%s: %s: %s\n", where.c_str(), e.place.c_str(), e.problem.c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), e.what());
  }
  return 1;
}
