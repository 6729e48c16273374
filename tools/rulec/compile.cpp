// Building a rule set's files and decoding them (see compile.h).
#include "tools/rulec/compile.h"

#include <openssl/sha.h>

#include <cstring>
#include <filesystem>

#include "ruledb/pattern_db_records.h"
#include "tools/rulec/pattern_db_file.h"
#include "tools/rulec/source.h"
#include "tools/rulec/whitelist_file.h"

namespace rulec {

namespace fs = std::filesystem;

std::string mark_name(const std::string &path) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(path.data()), path.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void build_rule_set(const RuleSet &rs, const BuildOptions &opt, OutputSet &out) {
  const std::string dir = opt.out_dir;
  if (rs.pattern_database) out.add(dir + "/.rules.v2", write_pattern_db(*rs.pattern_database));
  for (const auto &[name, wl] : rs.whitelists) out.add(dir + "/" + name, write_whitelist(wl));
  std::string malware = opt.malware_dir.empty() ? dir + "/malware" : opt.malware_dir;
  for (const std::string &path : rs.danger_marks) out.add(malware + "/" + mark_name(path), {});
}

json inspect_file(const std::string &path) {
  std::vector<unsigned char> bytes = read_file(path);
  std::string base = fs::path(path).filename().string();
  uint64_t magic = 0;
  if (bytes.size() >= 8) std::memcpy(&magic, bytes.data(), 8);
  if (magic == tavo::kPdMagic) {
    // Decode from an 8-aligned copy, as a mapping would be.
    std::vector<uint64_t> aligned((bytes.size() + 7) / 8);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    PatternDb db = read_pattern_db_file(reinterpret_cast<const unsigned char *>(aligned.data()),
                                        bytes.size());
    return json{{"pattern_database", to_json(db)}};
  }
  uint32_t version = 0;
  if (bytes.size() >= 4) std::memcpy(&version, bytes.data(), 4);
  if (version == 3 || version == 4) {
    Whitelist wl = read_whitelist_file(bytes.data(), bytes.size());
    json w;
    w[base] = to_json(wl);
    return json{{"whitelists", w}};
  }
  throw SourceError("header", "not a file kind this tool reads (pattern database, rules "
                              "dump, prepared dump, whitelist, script index or rule file)");
}

}  // namespace rulec
