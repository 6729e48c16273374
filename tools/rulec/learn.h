// `tavo-rulec learn`: whitelist entries proposed from the PHP module's rule
// matches, for an operator to review before accepting them.
//
// Every (script, rule) pair seen in log-only matches (and in blocks, when
// asked) becomes one proposal carrying its evidence: how often, first and
// last time, the first call's function and request URI. Proposals are
// written in the rule source's own whitelist syntax, one entry per script
// listing the proposed rule ids, with a "learned" note per rule (the
// compiler checks the note's form and stores nothing of it). One entry per
// script because the library keeps only the last entry of a name (the
// compiler refuses a second one).
//
// Nothing is proposed that the events do not show. A script name is used
// as the library looks it up (cut at its first ":", so "a.php(3) : eval()'d
// code" is a.php), and refused with a message when it is empty, not UTF-8,
// holds control characters, may have been cut by the event log (more than
// 1024 bytes), is not absolute or is not in its lexical normal form ("." or
// ".." components, repeated "/"): the operator has to look at such a
// script, not accept a line. With a rule source, rule ids the source does
// not hold are refused too, and pairs its whitelist already covers are not
// proposed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rulec/json_reader.h"
#include "tools/rulec/model.h"

namespace rulec {

struct LearnOptions {
  std::vector<std::string> event_files;       // "-" is standard input
  std::string whitelist = "rules_whitelist";  // whitelist file name in the source
  bool blocks = false;                        // propose blocked calls' pairs too
};

// One proposed (script, rule) pair and what was seen of it.
struct Proposal {
  std::string script;       // the name the library looks up
  uint32_t rule = 0;
  std::string reason;       // the rule's info (from the source when given)
  uint64_t log_only = 0;    // log-only matches seen
  uint64_t blocks = 0;      // blocks seen (used with LearnOptions::blocks)
  std::string first_seen, last_seen;
  std::string function, uri;  // of the first match seen
  std::string script_seen;    // the event's script name, when not the same as script
};

struct Learned {
  std::vector<Proposal> proposals;    // sorted by script, then rule
  std::vector<std::string> messages;  // for standard error, request data quoted as JSON
  std::string summary;                // one line of counts
};

// Reads every event file and makes the proposals. source (may be null) is
// the checked rule set the proposals are for. Throws std::runtime_error
// when a file cannot be read.
Learned learn_from_events(const LearnOptions &opt, const RuleSet *source);

// The proposals as a rule source holding only the whitelist file
// opt.whitelist (version 4), valid input for every command of the tool.
json proposal_source(const Learned &learned, const std::string &whitelist);

// source_doc with the proposals merged into its whitelist file whitelist
// (created, version 4, when the source has none): ids and notes are added
// to the script's entry, or a new entry is appended. A script whose entry would hold more ids than its file's
// version allows is left out with a message in learned.messages.
json merge_proposals(const json &source_doc, Learned &learned, const std::string &whitelist);

// s as a one-line JSON string in ASCII, for messages: request data shown
// this way cannot carry control or direction characters to a terminal.
std::string quoted(const std::string &s);

}  // namespace rulec
