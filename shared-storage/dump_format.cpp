// Checksum, scrambling, header parsing and the one-pass image restore
// (read, unscramble, checksum, relocate) shared by the dump file and the
// prepared mapped file, so both readers judge a dump the same way.
//
// Unscrambling needs, for byte i, the scrambled bytes i-1 and i-2. It runs
// forward here, 32 bytes at a time where the processor has AVX2, else 16 or
// 8, keeping the two scrambled bytes before each step in registers, so it
// reads every scrambled byte once and gives the same result as the
// byte-wise pass from the last byte to the first.
// It is fused with the checksum per chunk so that each chunk is checked
// while it is still in cache.

#include "shared-storage/dump_format.h"

#include "shared-storage/region_layout.h"

#include <isa-l/crc.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstdint>

namespace tavo {

namespace {

constexpr uint64_t kChunk = 64 * 1024;  // a multiple of 8
// Image bytes read per system call when restoring: small enough to stay in
// the cache for their unscrambling, large enough to keep calls few.
constexpr uint64_t kReadPiece = 256 * 1024;
constexpr uint64_t kRecordBatch = 4096;  // 64 KiB of pointer records per read

// Asks the kernel to map, writable, the whole pages inside the n bytes at
// p before a read fills them. The pages of a fresh block are then set up
// (and zeroed, a huge page at a time where the block was advised to take
// them) in one request, not by faults taken inside the read's copy, which
// made a 64 MiB restore about 7% slower. Only advice: a kernel without the
// request leaves the faults to the read.
void populate_for_write(unsigned char *p, uint64_t n) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = 4096;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (to > from) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

// Reads n bytes at offset at of fd into out. False on an error or when the
// file ends first.
bool pread_exact(int fd, void *out, uint64_t n, uint64_t at) {
  unsigned char *p = static_cast<unsigned char *>(out);
  while (n > 0) {
    ssize_t got = pread(fd, p, static_cast<size_t>(n), static_cast<off_t>(at));
    if (got <= 0) return false;
    p += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

// The pointer records of a dump being restored, read from the file in large
// batches as the image pass reaches their fields.
struct RecordCursor {
  int fd;
  uint64_t at;    // file offset of the next batch
  uint64_t left;  // records not yet read into batch
  uint64_t next;  // index in batch of the next record to apply
  uint64_t have;  // records in batch
  unsigned char batch[kRecordBatch * kPointerRecordSize];
};

// Applies, in file order, the records whose 8 field bytes lie below end in
// the size bytes at data, for the address data has; stops at the first
// record that reaches further (it waits for a later call). Returns false
// for a record outside the region or one that cannot be read.
bool apply_records_below(RecordCursor *c, unsigned char *data, uint64_t size, uint64_t end) {
  const uint64_t base = reinterpret_cast<uintptr_t>(data);
  for (;;) {
    if (c->next == c->have) {
      if (c->left == 0) return true;
      uint64_t want = c->left < kRecordBatch ? c->left : kRecordBatch;
      if (!pread_exact(c->fd, c->batch, want * kPointerRecordSize, c->at)) return false;
      c->at += want * kPointerRecordSize;
      c->left -= want;
      c->have = want;
      c->next = 0;
    }
    const unsigned char *rec = c->batch + c->next * kPointerRecordSize;
    uint64_t field = load_u64(rec);
    uint64_t target = load_u64(rec + 8);
    if (field > size - 8 || target >= size) return false;
    if (field + 8 > end) return true;
    store_u64(data + field, base + target);
    ++c->next;
  }
}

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

namespace {

#if defined(__x86_64__)
// The AVX2 form of the loop below, 32 bytes at a time: the two bytes before
// each byte come from the vector itself and, across the vector's halves and
// its start, from the previous vector. Returns the bytes done (a multiple
// of 32) and leaves the last two scrambled bytes in m1 and m2.
__attribute__((target("avx2"))) uint64_t unscramble_avx2(unsigned char *c, uint64_t n, uint8_t key,
                                                         uint64_t *m1, uint64_t *m2) {
  const __m256i keys = _mm256_set1_epi8(static_cast<char>(key));
  __m256i prev = _mm256_insert_epi16(_mm256_setzero_si256(), static_cast<short>(*m2 | (*m1 << 8)), 15);
  uint64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + i));
    __m256i before = _mm256_permute2x128_si256(prev, s, 0x21);  // prev's high half, s's low
    __m256i p1 = _mm256_alignr_epi8(s, before, 15);
    __m256i p2 = _mm256_alignr_epi8(s, before, 14);
    __m256i o = _mm256_xor_si256(_mm256_xor_si256(s, p1), _mm256_xor_si256(p2, keys));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(c + i), o);
    prev = s;
  }
  uint64_t top = static_cast<uint16_t>(_mm256_extract_epi16(prev, 15));
  *m1 = top >> 8;
  *m2 = top & 0xFF;
  return i;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Unscrambles the n bytes at c given the scrambled bytes m1 and m2 before
// them; returns the last two scrambled bytes in m1 and m2. Each output byte
// depends only on scrambled input bytes, so the words (or vectors) are
// independent of one another.
void unscramble_run(unsigned char *c, uint64_t n, uint8_t key, uint8_t *m1_io, uint8_t *m2_io) {
  uint64_t m1 = *m1_io, m2 = *m2_io;
  uint64_t i = 0;
#if defined(__x86_64__)
  if (n >= 32 && has_avx2()) i = unscramble_avx2(c, n, key, &m1, &m2);
#endif
#if defined(__SSE2__)
  const __m128i keys16 = _mm_set1_epi8(static_cast<char>(key));
  // prev holds the 16 scrambled bytes before the next vector; only its two
  // top bytes are used.
  __m128i prev = _mm_insert_epi16(_mm_setzero_si128(), static_cast<int>(m2 | (m1 << 8)), 7);
  for (; i + 16 <= n; i += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + i));
    __m128i p1 = _mm_or_si128(_mm_slli_si128(s, 1), _mm_srli_si128(prev, 15));
    __m128i p2 = _mm_or_si128(_mm_slli_si128(s, 2), _mm_srli_si128(prev, 14));
    __m128i o = _mm_xor_si128(_mm_xor_si128(s, p1), _mm_xor_si128(p2, keys16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(c + i), o);
    prev = s;
  }
  uint64_t top = static_cast<uint64_t>(_mm_extract_epi16(prev, 7));
  m1 = top >> 8;
  m2 = top & 0xFF;
#endif
  const uint64_t keys = 0x0101010101010101ull * key;
  for (; i + 8 <= n; i += 8) {
    uint64_t s = load_u64(c + i);
    uint64_t prev1 = (s << 8) | m1;
    uint64_t prev2 = (s << 16) | (m1 << 8) | m2;
    store_u64(c + i, s ^ prev1 ^ prev2 ^ keys);
    m1 = s >> 56;
    m2 = (s >> 48) & 0xFF;
  }
  for (; i < n; ++i) {  // the image's last bytes
    uint8_t s = c[i];
    c[i] = static_cast<uint8_t>(s ^ m1 ^ m2 ^ key);
    m2 = m1;
    m1 = s;
  }
  *m1_io = static_cast<uint8_t>(m1);
  *m2_io = static_cast<uint8_t>(m2);
}

}  // namespace

void unscramble_piece(unsigned char *p, uint64_t n, uint8_t key, UnscrambleState *state) {
  for (uint64_t done = 0; done < n;) {
    uint64_t len = std::min(kChunk, n - done);
    unsigned char *c = p + done;
    unscramble_run(c, len, key, &state->prev1, &state->prev2);
    // Byte 1 is only keyed, but the pass above mixed the scrambled byte 0
    // (the restored byte 0 with the key) into it, as into every later byte:
    // take it out again before the chunk is checked.
    if (state->position == 0 && len >= 2) c[1] = static_cast<uint8_t>(c[1] ^ c[0] ^ key);
    state->crc = dump_checksum(state->crc, c, len);
    state->position += len;
    done += len;
  }
}

uint32_t unscramble_and_checksum(unsigned char *p, uint64_t n, uint8_t key) {
  UnscrambleState state = {.prev1 = 0, .prev2 = 0, .crc = 0, .position = 0};
  unscramble_piece(p, n, key, &state);
  return state.crc;
}

bool parse_dump_header(const unsigned char *head, uint64_t file_size, DumpHeader *h) {
  if (head[0] != kDumpTag) return false;
  h->size = load_u64(head + 1);
  h->checksum = load_u32(head + 9);
  h->pointer_count = load_u64(head + 13);
  // A region is at least 68 bytes and below 2^31 (the image is processed
  // with 32-bit counts). The records and the whole image must lie in the
  // file: the size is what both readers allocate, fill and scan before the
  // checksum can judge the image, so a damaged or hostile header must not
  // make them take more than the file holds (a short image never passes
  // the checksum anyway, its missing bytes being read as zero).
  if (h->size < kMinRegionSize || h->size >= kMaxRegionSize || h->checksum == 0) return false;
  if (file_size < kDumpHeaderSize) return false;
  const uint64_t after_header = file_size - kDumpHeaderSize;
  if (h->pointer_count > after_header / kPointerRecordSize) return false;
  return h->size <= after_header - h->pointer_count * kPointerRecordSize;
}

bool read_dump_header(int fd, DumpHeader *h) {
  unsigned char head[kDumpHeaderSize];
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
  return pread_exact(fd, head, sizeof head, 0) &&
         parse_dump_header(head, static_cast<uint64_t>(st.st_size), h);
}

bool restore_image(int fd, const DumpHeader &h, unsigned char *out, uint8_t key) {
  static_assert(kReadPiece >= 8, "a pointer field fits in a piece");
  RecordCursor records;
  records.fd = fd;
  records.at = kDumpHeaderSize;
  records.left = h.pointer_count;
  records.next = records.have = 0;
  const uint64_t image_at = kDumpHeaderSize + h.pointer_count * kPointerRecordSize;
  UnscrambleState state = {.prev1 = 0, .prev2 = 0, .crc = 0, .position = 0};
  for (uint64_t done = 0; done < h.size;) {
    uint64_t len = h.size - done < kReadPiece ? h.size - done : kReadPiece;
    populate_for_write(out + done, len);
    if (!pread_exact(fd, out + done, len, image_at + done)) return false;
    unscramble_piece(out + done, len, key, &state);
    done += len;
    if (!apply_records_below(&records, out, h.size, done)) return false;
  }
  return state.crc == h.checksum && records.left == 0 && records.next == records.have;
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
