// Rules whitelist files (see whitelist_file.h).
#include "tools/rulec/whitelist_file.h"

#include <cstring>
#include <string>

#include "tools/rulec/json_reader.h"
#include "util/unaligned.h"

namespace rulec {
namespace {

constexpr size_t kV3Record = 4 + 4096 + 32 * 4;
static_assert(kV3Record == 4228);

void put32(std::vector<unsigned char> &out, uint32_t v) {
  unsigned char b[4];
  tavo::store_at(b, v);
  out.insert(out.end(), b, b + 4);
}

uint32_t get32(const unsigned char *p) { return tavo::load_at<uint32_t>(p); }

}  // namespace

std::vector<unsigned char> write_whitelist(const Whitelist &wl) {
  std::vector<unsigned char> out;
  put32(out, wl.version);
  for (const WhitelistEntry &e : wl.entries) {
    if (wl.version == 3) {
      size_t at = out.size();
      out.resize(at + kV3Record, 0);
      std::memcpy(out.data() + at + 4, e.script.data(), e.script.size());
      for (size_t i = 0; i < e.rules.size(); ++i) {
        uint32_t id = e.rules[i];
        std::memcpy(out.data() + at + 4100 + 4 * i, &id, 4);
      }
    } else {
      uint16_t len = static_cast<uint16_t>(e.script.size() + 1);
      unsigned char lb[2];
      std::memcpy(lb, &len, 2);
      out.insert(out.end(), lb, lb + 2);
      out.insert(out.end(), e.script.begin(), e.script.end());
      out.push_back(0);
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
  if (length < 4) throw SourceError("header", "file too short for a whitelist");
  Whitelist wl;
  wl.version = get32(data);
  if (wl.version == 3) {
    uint64_t body = length - 4;
    if (body == 0 || body % kV3Record != 0)
      throw SourceError("header", "version 3 file size " + std::to_string(length) +
                                      " is not 4 + a multiple of 4228");
    for (uint64_t at = 4; at < length; at += kV3Record) {
      std::string place = "record at " + std::to_string(at);
      const unsigned char *key = data + at + 4;
      const void *end = std::memchr(key, 0, 4096);
      if (end == nullptr) throw SourceError(place, "script name not terminated");
      WhitelistEntry e;
      e.script.assign(reinterpret_cast<const char *>(key),
                      static_cast<const unsigned char *>(end) - key);
      for (int i = 0; i < 32; ++i) {
        uint32_t id = get32(data + at + 4100 + 4 * i);
        if (id != 0) e.rules.push_back(id);
      }
      e.all = e.rules.empty();
      wl.entries.push_back(std::move(e));
    }
  } else if (wl.version == 4) {
    uint64_t at = 4;
    while (at < length) {
      std::string place = "record at " + std::to_string(at);
      if (length - at < 2) throw SourceError(place, "key length cut off");
      uint16_t len;
      std::memcpy(&len, data + at, 2);
      if (len == 0 || length - at - 2 < static_cast<uint64_t>(len) + 1)
        throw SourceError(place, "key or id count runs past the end");
      const unsigned char *key = data + at + 2;
      if (key[len - 1] != 0) throw SourceError(place, "script name not terminated");
      unsigned count = key[len];
      uint64_t ids = at + 2 + len + 1;
      if (length - ids < 4ULL * count) throw SourceError(place, "rule ids run past the end");
      WhitelistEntry e;
      e.script.assign(reinterpret_cast<const char *>(key), strnlen(reinterpret_cast<const char *>(key), len));
      bool all_zero = count > 0;
      for (unsigned i = 0; i < count; ++i) {
        uint32_t id = get32(data + ids + 4 * i);
        all_zero &= id == 0;
        e.rules.push_back(id);
      }
      if (all_zero) {
        e.all = true;
        e.rules.clear();
      }
      for (uint32_t id : e.rules)
        if (id == 0) throw SourceError(place, "rule id 0 beside other ids");
      wl.entries.push_back(std::move(e));
      at = ids + 4ULL * count;
    }
  } else {
    throw SourceError("header", "unknown whitelist version " + std::to_string(wl.version));
  }
  return wl;
}

}  // namespace rulec
