// Checksum, scrambling, header and pointer-record handling shared by the
// dump file and the prepared mapped file.
//
// Unscrambling needs, for byte i, the scrambled bytes i-1 and i-2. It runs
// forward here, a word at a time, keeping the two scrambled bytes before
// each word in registers, so it reads every scrambled byte once and gives
// the same result as the byte-wise pass from the last byte to the first.
// It is fused with the checksum per chunk so that each chunk is checked
// while it is still in cache.

#include "shared-storage/dump_format.h"

#include "shared-storage/region_layout.h"

#include <isa-l/crc.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace tavo {

namespace {

constexpr uint64_t kChunk = 64 * 1024;  // a multiple of 8
constexpr uint64_t kRecordBatch = 1024;

// Little-endian fields of the dump header.
bool read_exact(FILE *f, void *out, size_t n) { return fread(out, 1, n, f) == n; }

}  // namespace

uint32_t dump_checksum(uint32_t crc, const unsigned char *p, uint64_t n) {
  // crc32_ieee inverts its seed and its result; undo both to keep the plain
  // register (initial value 0, no final inversion).
  return ~crc32_ieee(~crc, p, n);
}

void scramble(const unsigned char *in, unsigned char *out, uint64_t n, uint8_t key,
              ScrambleState *state) {
  uint8_t a = state->prev1, b = state->prev2;
  uint64_t i = 0;
  // The image's first two bytes are only keyed.
  for (; i < n && state->position + i < 2; ++i) {
    uint8_t s = static_cast<uint8_t>(in[i] ^ key);
    out[i] = s;
    b = a;
    a = s;
  }
  for (; i < n; ++i) {
    uint8_t s = static_cast<uint8_t>(in[i] ^ a ^ b ^ key);
    out[i] = s;
    b = a;
    a = s;
  }
  state->prev1 = a;
  state->prev2 = b;
  state->position += n;
}

uint32_t unscramble_and_checksum(unsigned char *p, uint64_t n, uint8_t key) {
  const uint64_t keys = 0x0101010101010101ull * key;
  uint64_t m1 = 0, m2 = 0;  // scrambled bytes i-1 and i-2
  uint32_t crc = 0;
  for (uint64_t done = 0; done < n;) {
    uint64_t len = std::min(kChunk, n - done);
    unsigned char *c = p + done;
    uint64_t i = 0;
    for (; i + 8 <= len; i += 8) {
      uint64_t s = load_u64(c + i);
      uint64_t prev1 = (s << 8) | m1;
      uint64_t prev2 = (s << 16) | (m1 << 8) | m2;
      store_u64(c + i, s ^ prev1 ^ prev2 ^ keys);
      m1 = s >> 56;
      m2 = (s >> 48) & 0xFF;
    }
    for (; i < len; ++i) {  // the image's last bytes
      uint8_t s = c[i];
      c[i] = static_cast<uint8_t>(s ^ m1 ^ m2 ^ key);
      m2 = m1;
      m1 = s;
    }
    // Byte 1 is only keyed, but the pass above mixed the scrambled byte 0
    // (the restored byte 0 with the key) into it, as into every later byte:
    // take it out again before the chunk is checked.
    if (done == 0 && len >= 2) c[1] = static_cast<uint8_t>(c[1] ^ c[0] ^ key);
    crc = dump_checksum(crc, c, len);
    done += len;
  }
  return crc;
}

bool read_dump_header(FILE *f, DumpHeader *h) {
  unsigned char tag;
  unsigned char size[8], checksum[4], count[8];
  if (!read_exact(f, &tag, 1) || tag != kDumpTag) return false;
  if (!read_exact(f, size, 8) || !read_exact(f, checksum, 4) || !read_exact(f, count, 8)) {
    return false;
  }
  h->size = load_u64(size);
  h->checksum = load_u32(checksum);
  h->pointer_count = load_u64(count);
  // A region is at least 68 bytes and below 2^31 (the image is processed
  // with 32-bit counts). The records and the whole image must lie in the
  // file: the size is what both readers allocate, fill and scan before the
  // checksum can judge the image, so a damaged or hostile header must not
  // make them take more than the file holds (a short image never passes
  // the checksum anyway, its missing bytes being read as zero).
  struct stat st;
  if (h->size < kMinRegionSize || h->size >= kMaxRegionSize || h->checksum == 0) return false;
  if (fstat(fileno(f), &st) != 0 || st.st_size < static_cast<off_t>(kDumpHeaderSize)) return false;
  const uint64_t after_header = static_cast<uint64_t>(st.st_size) - kDumpHeaderSize;
  if (h->pointer_count > after_header / kPointerRecordSize) return false;
  if (h->size > after_header - h->pointer_count * kPointerRecordSize) return false;
  return fseeko(f, static_cast<off_t>(h->pointer_count * kPointerRecordSize), SEEK_CUR) == 0;
}

bool read_image(FILE *f, unsigned char *out, uint64_t size) {
  if (fread(out, 1, size, f) == 0) return false;
  return fseeko(f, static_cast<off_t>(kDumpHeaderSize), SEEK_SET) == 0;
}

bool apply_pointer_records(FILE *f, uint64_t count, unsigned char *data, uint64_t size,
                           uint64_t base) {
  unsigned char batch[kRecordBatch * kPointerRecordSize];
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min(count, kRecordBatch));
    size_t got = fread(batch, kPointerRecordSize, want, f);
    for (size_t i = 0; i < got; ++i) {
      uint64_t field = load_u64(batch + i * kPointerRecordSize);
      uint64_t target = load_u64(batch + i * kPointerRecordSize + 8);
      if (field > size - 8 || target >= size) return false;
      store_u64(data + field, base + target);
    }
    if (got < want) return false;
    count -= want;
  }
  return true;
}

bool restored_region_is_sound(const unsigned char *data, uint64_t size) {
  if (size < kMinRegionSize || !region_is_prepared(data)) return false;
  uint64_t region_size = region_size_of(data);
  if (region_size < kMinRegionSize || region_size > size) return false;
  const uint64_t start = reinterpret_cast<uintptr_t>(data);
  uint64_t next_elem = hdr_get(data, TAVO_HDR(next_elem));
  if (next_elem != 0 && (next_elem < start + kFirstBlock || next_elem - start >= region_size)) {
    return false;
  }
  uint64_t table = hdr_get(data, TAVO_HDR(pointers_table));
  if (table == 0) return true;
  if (table < start + kFirstData || table - start >= region_size) return false;
  return hdr_get(data, TAVO_HDR(pointers_count)) <= (region_size - (table - start)) / 8;
}

}  // namespace tavo
