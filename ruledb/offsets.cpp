// Checked offset-to-pointer helpers of the pattern database (see offsets.h).
#include "ruledb/offsets.h"

#include <cstring>

#include "util/pcre_image.h"

const confirm_entry *pd_confirm(pd_view v, uint64_t off) {
  // Fixed part plus the image's first two words: magic and total size.
  const unsigned char *p = pd_aligned_bytes(v, off, sizeof(confirm_entry) + 8);
  if (p == nullptr) return nullptr;
  uint32_t magic, size;
  std::memcpy(&magic, p + sizeof(confirm_entry), 4);
  std::memcpy(&size, p + sizeof(confirm_entry) + 4, 4);
  // A size below 8 could not even cover the two words just read.
  if (magic != tavo::kPcreMagic || size < 8) return nullptr;
  // The size comes from the file, so the bounds are tested again with it. It is widened to 64 bits
  // first, so the sum cannot wrap.
  if (pd_bytes(v, off, sizeof(confirm_entry) + static_cast<uint64_t>(size)) == nullptr)
    return nullptr;
  return reinterpret_cast<const confirm_entry *>(p);
}

const char *pd_string(pd_view v, uint64_t off) {
  const unsigned char *p = pd_bytes(v, off, 1);
  if (p == nullptr) return nullptr;
  // The search stops at the end of the mapping; pd_bytes has shown that at least one byte remains
  // there.
  if (std::memchr(p, 0, v.length - off) == nullptr) return nullptr;
  return reinterpret_cast<const char *>(p);
}

const hs_database_t *pd_hs_database(pd_view v, uint64_t off) {
  const unsigned char *p = pd_aligned_bytes(v, off, tavo::kHsHeaderProbe);
  if (p == nullptr) return nullptr;
  auto *db = reinterpret_cast<const hs_database_t *>(p);
  size_t size = 0;
  // Hyperscan reads the header to answer, hence the probe above; the size it reports then bounds
  // the whole database.
  if (hs_database_size(db, &size) != HS_SUCCESS) return nullptr;
  if (pd_bytes(v, off, size) == nullptr) return nullptr;
  return db;
}
