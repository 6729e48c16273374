// Building a rule set's files and decoding them (see compile.h).
#include "tools/rulec/compile.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>

#include "ruledb/pattern_db_records.h"
#include "shared-storage/dump_key.h"
#include "tools/rulec/dump_source.h"
#include "tools/rulec/pattern_db_file.h"
#include "tools/rulec/prepared_ranges.h"
#include "tools/rulec/region_file.h"
#include "tools/rulec/source.h"
#include "tools/rulec/whitelist_file.h"

namespace rulec {

namespace fs = std::filesystem;

namespace {

// Subdirectory of the output directory that receives the script index and every per-script rule
// file, each with its prepared twin.
constexpr char kScriptDir[] = "phpmorvel.compiled.rules";

// Writes a region pair as a dump file at dump_path and its prepared form at
// prepared_path (both staged), then restores the dump and checks that it
// decodes to expect, so that a write error cannot go unnoticed.
// The prepared file's range stays reserved in ranges, so the next file
// prepared gets another one.
void write_dump_pair(const RegionPair &pair, const std::string &dump_path,
                     const std::string &prepared_path, OutputSet &out, PreparedRanges &ranges,
                     const std::function<json(RegionView)> &decode, const json &expect) {
  // Everything up to the prepared file works on staged paths, so a throw at any step here happens
  // before the caller commits the output set.
  std::string dump_tmp = out.stage_path(dump_path);
  if (brp_dump_area(pair.region.data(), pair.twin.data(), dump_tmp.c_str(), tavo::kDumpKey) != 0)
    throw std::runtime_error(dump_tmp + ": cannot be written");
  void *restored = brp_restore_dump(dump_tmp.c_str(), tavo::kDumpKey);
  if (restored == nullptr) throw std::runtime_error(dump_tmp + ": written dump does not restore");
  // The third field is the address the region's bytes are based at. For a restored dump that is
  // the block's own address; a prepared dump takes it from its header instead.
  RegionView v{static_cast<const unsigned char *>(restored), brp_get_region_size(restored),
               reinterpret_cast<uint64_t>(restored)};
  json back;
  // The restored block is heap memory owned here, and decode can throw on malformed content, so it
  // is freed on both paths. The decoded json holds no need for the block afterwards.
  try {
    back = decode(v);
  } catch (...) {
    std::free(restored);
    throw;
  }
  std::free(restored);
  if (back != expect) throw std::runtime_error(dump_tmp + ": written dump decodes differently");
  std::string prepared_tmp = out.stage_path(prepared_path);
  // The prepared form is made from the staged dump just verified, not from the region in memory,
  // so this must follow the decode check.
  if (brp_create_mmap_dump(dump_tmp.c_str(), prepared_tmp.c_str()) != 0)
    throw std::runtime_error(prepared_tmp + ": cannot be prepared");
  ranges.reserve(prepared_tmp);
}

json decode_global(RegionView v) { return to_json(decode_rules_dump(v)); }

// Starting from an empty object matters: with no scripts the result is {} rather than null, which
// is what build_rule_set compares against. A null here would make an empty index fail the
// round-trip check.
json decode_index(RegionView v) {
  json j = json::object();
  for (const auto &[k, b] : decode_script_index(v)) j[k] = b;
  return j;
}

json decode_rules(RegionView v) { return rule_list_json(decode_rule_file(v)); }

// The length test comes first because the subtraction is unsigned: a 3-character name against
// ".srule" would give 3 - 6 and wrap to a huge position.
bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Decodes a dump file or a prepared dump of the kind its name tells.
json inspect_dump(const std::string &path, const std::string &base,
                  const std::vector<unsigned char> &bytes, bool prepared) {
  enum { global, index, rule_file } kind;
  std::string stem = base;
  if (base == ".rules" || base == ".rulesdump") {
    kind = global;
  } else if (base == "autorules.slist" || base == "autorules.slistdump") {
    kind = index;
  } else if (ends_with(base, ".srule") || ends_with(base, ".sruledump")) {
    kind = rule_file;
    // Cuts at the last dot, so "a.b.srule" and "a.b.sruledump" both yield "a.b", the key a rule
    // file has in the source form.
    stem = base.substr(0, base.rfind('.'));
  } else {
    throw SourceError("file name", "a dump must be named .rules, .rulesdump, autorules.slist, "
                                   "autorules.slistdump, NAME.srule or NAME.sruledump");
  }
  // Wraps the decoded part in the same nesting a source file uses, so the output of one dump reads
  // as a partial rule set.
  auto decode = [&](RegionView v) -> json {
    switch (kind) {
      case global:
        return json{{"rules_dump", decode_global(v)}};
      case index:
        return json{{"script_rules", {{"index", decode_index(v)}}}};
      default:
        return json{{"script_rules", {{"files", {{stem, decode_rules(v)}}}}}};
    }
  };
  if (prepared) {
    // Copied out with memcpy because a byte buffer promises no alignment for 64-bit reads. The
    // caller has already checked that 32 header bytes exist and that size equals the bytes after
    // them.
    uint64_t mmap_ptr, size;
    std::memcpy(&mmap_ptr, bytes.data() + 8, 8);
    std::memcpy(&size, bytes.data() + 24, 8);
    if (size < 56) throw SourceError("header", "region too small");
    // The region starts 32 bytes into the file, so its base is the recorded mapping address plus
    // 32: 0x10000 gives 0x10020. The bytes are read from the buffer, and nothing is mapped at that
    // address.
    return decode(RegionView{bytes.data() + 32, size, mmap_ptr + 32});
  }
  // A plain dump is restored from the path again; the bytes already read served only to recognize
  // its kind.
  void *restored = brp_restore_dump(path.c_str(), tavo::kDumpKey);
  if (restored == nullptr)
    throw SourceError("dump", "cannot be restored (damaged image, checksum or pointer records)");
  RegionView v{static_cast<const unsigned char *>(restored), brp_get_region_size(restored),
               reinterpret_cast<uint64_t>(restored)};
  try {
    json j = decode(v);
    std::free(restored);
    return j;
  } catch (...) {
    std::free(restored);
    throw;
  }
}

}  // namespace

// Hashes the path's exact bytes with SHA-256 and writes two lowercase hex digits per byte, high
// half first, so 0xaf becomes "af" and the name has 64 characters. Nothing is normalized: "/a" and
// "/a/" get different marks.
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

// Adds only the parts the rule set has, and leaves the commit to the caller. One PreparedRanges
// object spans all dump pairs, so ranges reserved for earlier files stay taken while later ones
// are prepared.
void build_rule_set(const RuleSet &rs, const BuildOptions &opt, OutputSet &out) {
  const std::string dir = opt.out_dir;
  PreparedRanges ranges;  // released when every file is prepared
  if (rs.pattern_database) out.add(dir + "/.rules.v2", write_pattern_db(*rs.pattern_database));
  if (rs.rules_dump)
    write_dump_pair(build_rules_dump_region(*rs.rules_dump), dir + "/.rules", dir + "/.rulesdump",
                    out, ranges, decode_global, to_json(*rs.rules_dump));
  if (rs.script_rules) {
    const std::string sdir = dir + "/" + kScriptDir + "/";
    json index = json::object();
    for (const auto &[k, b] : rs.script_rules->index) index[k] = b;
    write_dump_pair(build_script_index_region(rs.script_rules->index), sdir + "autorules.slist",
                    sdir + "autorules.slistdump", out, ranges, decode_index, index);
    for (const auto &[name, rules] : rs.script_rules->files)
      write_dump_pair(build_rule_file_region(rules), sdir + name + ".srule",
                      sdir + name + ".sruledump", out, ranges, decode_rules, rule_list_json(rules));
  }
  for (const auto &[name, wl] : rs.whitelists) out.add(dir + "/" + name, write_whitelist(wl));
  std::string malware = opt.malware_dir.empty() ? dir + "/malware" : opt.malware_dir;
  // The mark is an empty file; its name alone carries the information.
  for (const std::string &path : rs.danger_marks) out.add(malware + "/" + mark_name(path), {});
}

// Recognizes the kind from leading bytes, most specific test first, and uses the file name only to
// tell dump kinds apart and to label whitelists. Files too short for a field leave it at 0, which
// matches no dump or whitelist version.
json inspect_file(const std::string &path) {
  std::vector<unsigned char> bytes = read_file(path);
  std::string base = fs::path(path).filename().string();
  uint64_t magic = 0;
  if (bytes.size() >= 8) std::memcpy(&magic, bytes.data(), 8);
  if (magic == tavo::kPdMagic) {
    // Decode from an 8-aligned copy, as a mapping would be.
    std::vector<uint64_t> aligned((bytes.size() + 7) / 8);
    // The word count is rounded up, so 13 bytes take 2 words and the 3 spare bytes stay zero; the
    // reader still gets the true length.
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    PatternDb db = read_pattern_db_file(reinterpret_cast<const unsigned char *>(aligned.data()),
                                        bytes.size());
    return json{{"pattern_database", to_json(db)}};
  }
  uint32_t version = 0;
  if (bytes.size() >= 4) std::memcpy(&version, bytes.data(), 4);
  if (bytes.size() >= 32 && version == 28) {
    uint64_t data_offset, size;
    std::memcpy(&data_offset, bytes.data() + 16, 8);
    std::memcpy(&size, bytes.data() + 24, 8);
    // Both fields must agree with the file: a 132-byte file has to state offset 32 and size 100.
    // This test precedes the plain dump one because, on a little-endian machine, a prepared header
    // also begins with byte 28; a mismatch falls through to that test.
    if (data_offset == 32 && size == bytes.size() - 32) return inspect_dump(path, base, bytes, true);
  }
  if (!bytes.empty() && bytes[0] == 28) return inspect_dump(path, base, bytes, false);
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
