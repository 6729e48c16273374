// Rules whitelist files (see whitelist_file.h).
#include "tools/rulec/whitelist_file.h"

#include <cstring>
#include <string>

#include "ruledb/whitelist.h"
#include "tools/rulec/json_reader.h"
#include "util/unaligned.h"

namespace rulec {
namespace {

using tavo::kWhitelistIdSize;
using tavo::kWhitelistV3Ids;
using tavo::kWhitelistV3IdsOffset;
using tavo::kWhitelistV3KeyOffset;
using tavo::kWhitelistV3KeySize;
using tavo::kWhitelistV3RecordSize;
using tavo::kWhitelistV4CountSize;
using tavo::kWhitelistV4KeyLengthSize;
using tavo::kWhitelistVersionSize;

// Goes through a local buffer because the end of out may lie at any alignment once a version 4 key
// has been written.
void put32(std::vector<unsigned char> &out, uint32_t v) {
  unsigned char b[4];
  tavo::store_at(b, v);
  out.insert(out.end(), b, b + 4);
}

uint32_t get32(const unsigned char *p) { return tavo::load_at<uint32_t>(p); }

}  // namespace

// Records are appended one after another, so every position is counted from the end of what is
// already written.
std::vector<unsigned char> write_whitelist(const Whitelist &wl) {
  std::vector<unsigned char> out;
  put32(out, wl.version);
  for (const WhitelistEntry &e : wl.entries) {
    if (wl.version == tavo::kWhitelistV3) {
      size_t at = out.size();
      // The zero fill supplies the reserved bytes, the name's padding and terminator, and the
      // unused ids. An entry without rules therefore keeps all its ids 0, which reads back as
      // every rule.
      out.resize(at + kWhitelistV3RecordSize, 0);
      std::memcpy(out.data() + at + kWhitelistV3KeyOffset, e.script.data(), e.script.size());
      for (size_t i = 0; i < e.rules.size(); ++i) {
        uint32_t id = e.rules[i];
        std::memcpy(out.data() + at + kWhitelistV3IdsOffset + kWhitelistIdSize * i, &id, sizeof id);
      }
    } else {
      // The stored length counts the terminator: "/a.php" with rules 5 and 9 gives length 7 and a
      // record of 2 + 7 + 1 + 8 = 18 bytes.
      uint16_t len = static_cast<uint16_t>(e.script.size() + 1);
      unsigned char lb[2];
      std::memcpy(lb, &len, 2);
      out.insert(out.end(), lb, lb + 2);
      out.insert(out.end(), e.script.begin(), e.script.end());
      out.push_back(0);
      // An id count of 0 would read back as an entry with no rules and all unset, so "every rule"
      // needs the explicit single id 0.
      if (e.all) {
        out.push_back(1);
        put32(out, 0);
      } else {
        out.push_back(static_cast<unsigned char>(e.rules.size()));
        for (uint32_t id : e.rules) put32(out, id);
      }
    }
  }
  return out;
}

Whitelist read_whitelist_file(const unsigned char *data, uint64_t length) {
  if (length < kWhitelistVersionSize) throw SourceError("header", "file too short for a whitelist");
  Whitelist wl;
  wl.version = get32(data);
  if (wl.version == tavo::kWhitelistV3) {
    uint64_t body = length - kWhitelistVersionSize;
    // Two records make 4 + 2 * 4228 = 8460 bytes. A file holding just the version is refused here,
    // while version 4 reads it as an empty list.
    if (body == 0 || body % kWhitelistV3RecordSize != 0)
      throw SourceError("header", "version 3 file size " + std::to_string(length) + " is not " +
                                      std::to_string(kWhitelistVersionSize) + " + a multiple of " +
                                      std::to_string(kWhitelistV3RecordSize));
    for (uint64_t at = kWhitelistVersionSize; at < length; at += kWhitelistV3RecordSize) {
      std::string place = "record at " + std::to_string(at);
      const unsigned char *key = data + at + kWhitelistV3KeyOffset;
      // The search stops at the end of the key field, so an unterminated name cannot run on into
      // the ids.
      const void *end = std::memchr(key, 0, kWhitelistV3KeySize);
      if (end == nullptr) throw SourceError(place, "script name not terminated");
      WhitelistEntry e;
      e.script.assign(reinterpret_cast<const char *>(key),
                      static_cast<const unsigned char *>(end) - key);
      for (size_t i = 0; i < kWhitelistV3Ids; ++i) {
        uint32_t id = get32(data + at + kWhitelistV3IdsOffset + kWhitelistIdSize * i);
        // Zeros are skipped wherever they stand: 5, 0, 9 becomes 5, 9.
        if (id != 0) e.rules.push_back(id);
      }
      e.all = e.rules.empty();
      wl.entries.push_back(std::move(e));
    }
  } else if (wl.version == tavo::kWhitelistV4) {
    uint64_t at = kWhitelistVersionSize;
    while (at < length) {
      std::string place = "record at " + std::to_string(at);
      // The loop condition keeps at below length, so this subtraction cannot wrap; each later
      // check relies on the one before it in the same way.
      if (length - at < kWhitelistV4KeyLengthSize) throw SourceError(place, "key length cut off");
      uint16_t len;
      std::memcpy(&len, data + at, sizeof len);
      // Length 0 is refused because key[len - 1] would then read before the key. Passing also
      // proves that the count byte at key[len] lies inside the file and that ids is at most
      // length.
      if (len == 0 || length - at - kWhitelistV4KeyLengthSize < len + kWhitelistV4CountSize)
        throw SourceError(place, "key or id count runs past the end");
      const unsigned char *key = data + at + kWhitelistV4KeyLengthSize;
      if (key[len - 1] != 0) throw SourceError(place, "script name not terminated");
      unsigned count = key[len];
      uint64_t ids = at + kWhitelistV4KeyLengthSize + len + kWhitelistV4CountSize;
      if (length - ids < kWhitelistIdSize * count) throw SourceError(place, "rule ids run past the end");
      WhitelistEntry e;
      // The name ends at its first NUL, even one before the terminator, but the next record is
      // still found from len.
      e.script.assign(reinterpret_cast<const char *>(key), strnlen(reinterpret_cast<const char *>(key), len));
      // Starting from count > 0 keeps an empty id list from turning into every rule.
      bool all_zero = count > 0;
      for (unsigned i = 0; i < count; ++i) {
        uint32_t id = get32(data + ids + kWhitelistIdSize * i);
        all_zero &= id == 0;
        e.rules.push_back(id);
      }
      if (all_zero) {
        e.all = true;
        e.rules.clear();
      }
      // An every-rule entry has an empty list by now and passes; a mix such as 0, 7 is refused.
      for (uint32_t id : e.rules)
        if (id == 0) throw SourceError(place, "rule id 0 beside other ids");
      wl.entries.push_back(std::move(e));
      at = ids + kWhitelistIdSize * count;
    }
  } else {
    throw SourceError("header", "unknown whitelist version " + std::to_string(wl.version));
  }
  return wl;
}

}  // namespace rulec
