// The two file forms that carry a region between processes, and the pieces
// of their processing that the dumper and the mapped-file code share.
//
// Dump file (all integers little-endian):
//
//   OFFSET  | SIZE   | FIELD           | MEANING
//   --------+--------+-----------------+--------------------------------------
//         0 |      1 | tag             | 28
//         1 |      8 | region size     | S, not 0
//         9 |      4 | checksum        | CRC of the S plain region bytes; not 0
//        13 |      8 | pointer count   | P
//        21 | 16 * P | pointer records | ascending by field offset
//  21+16*P  |      S | image           | the region bytes, scrambled
//
// Pointer record: field offset (8 bytes; field + 8 <= S) and target offset
// (8 bytes; < S), the target address minus the region's address at dump
// time. Records are not covered by the checksum, so each is checked against
// the region before it is applied.
//
// Prepared mapped file (length S + 32):
//
//   OFFSET | SIZE | FIELD       | MEANING
//   -------+------+-------------+--------------------------------------------
//        0 |    4 | tag         | 28 (written last: a file still being
//          |      |             | prepared, or whose preparation failed, is 0)
//        4 |    4 | -           | not written
//        8 |    8 | mmap_ptr    | address the file was mapped at when prepared
//       16 |    8 | data offset | 32
//       24 |    8 | data size   | S
//       32 |    S | data        | the plain region, every recorded field set
//          |      |             | to mmap_ptr + 32 + target offset
//
// Scrambling with key k, plain bytes o and scrambled bytes s: s[0] = o[0] ^ k
// and s[1] = o[1] ^ k; s[i] = o[i] ^ s[i-1] ^ s[i-2] ^ k for i >= 2. Checksum: CRC-32, polynomial 0x04C11DB7, initial value
// 0, MSB first, no reflection and no final inversion (check value of
// "123456789" is 0x89A1897F).
#pragma once

#include <cstdint>

namespace tavo {

inline constexpr uint8_t kDumpTag = 28;
inline constexpr uint64_t kDumpHeaderSize = 1 + 8 + 4 + 8;  // 21
inline constexpr uint64_t kPointerRecordSize = 8 + 8;
inline constexpr uint64_t kMappedHeaderSize = 4 + 4 + 8 + 8 + 8;  // 32
// Regions of 2^31 bytes or more are carried by neither file form.
inline constexpr uint64_t kMaxRegionSize = uint64_t{1} << 31;

struct DumpHeader {
  uint64_t size;      // S
  uint32_t checksum;  // of the plain bytes
  uint64_t pointer_count;
};

// The checksum of n plain bytes, continuing from crc (0 to start).
uint32_t dump_checksum(uint32_t crc, const unsigned char *p, uint64_t n);

// Where the scrambling of an image stands after its first pieces: the two
// scrambled bytes before the next piece and the next piece's position in
// the image. A new image starts from the zero state.
struct ScrambleState {
  uint8_t prev1;      // scrambled byte position - 1
  uint8_t prev2;      // scrambled byte position - 2
  uint64_t position;  // bytes of the image scrambled so far
};

// Scrambles n plain bytes from in to out (which may be the same), the next n
// bytes of the image that state describes, and updates state, so an image
// can be scrambled piece by piece.
void scramble(const unsigned char *in, unsigned char *out, uint64_t n, uint8_t key,
              ScrambleState *state);

// Where the unscrambling of an image stands after its first pieces: the two
// scrambled bytes before the next piece, the checksum of the plain bytes so
// far and the next piece's position. A new image starts from the zero state.
struct UnscrambleState {
  uint8_t prev1;      // scrambled byte position - 1
  uint8_t prev2;      // scrambled byte position - 2
  uint32_t crc;       // of the plain bytes before position
  uint64_t position;  // bytes of the image unscrambled so far
};

// Unscrambles in place the n bytes at p, the next piece of the image that
// state describes, adds them to its checksum and updates state. REQUIRES:
// the first piece of an image holds at least its first two bytes.
void unscramble_piece(unsigned char *p, uint64_t n, uint8_t key, UnscrambleState *state);

// Unscrambles a whole image of n bytes in place and returns the checksum of
// the plain bytes.
uint32_t unscramble_and_checksum(unsigned char *p, uint64_t n, uint8_t key);

// Calls visit(field_offset, target_offset) for every pointer field of the
// region of size bytes at r, found by comparing it with its twin, in
// ascending order. REQUIRES: both hold size bytes.
template <class Visit>
void scan_pointer_fields(const unsigned char *r, const unsigned char *twin, uint64_t size,
                         Visit visit);

// Takes the header from the first 21 bytes of a dump file of file_size
// bytes and checks it: tag 28, S of a region (68 bytes up to 2^31 - 1), a
// nonzero checksum, and the P records and the S image bytes inside the
// file. Returns false on failure.
bool parse_dump_header(const unsigned char *head, uint64_t file_size, DumpHeader *h);

// Reads the header of the dump file open as fd and checks it as
// parse_dump_header does. Returns false on any failure.
bool read_dump_header(int fd, DumpHeader *h);

// Restores the image of the dump open as fd, whose header is h, into the
// h.size bytes at out, for the address out has, in one pass: each piece is
// read straight into out, unscrambled and checksummed, and the pointer
// records whose fields lie in the checked bytes are applied while the piece
// is still in cache. True when every byte was read, the checksum matches
// and every record lies inside the region and was applied. On false, out
// holds a partial image: the caller discards it.
bool restore_image(int fd, const DumpHeader &h, unsigned char *out, uint8_t key);

// True when the size bytes at data, just restored, hold a prepared region
// whose header stays inside them: region_size at most size, next_elem and
// the pointer table (all its slots) inside the region or 0.
bool restored_region_is_sound(const unsigned char *data, uint64_t size);

}  // namespace tavo

#include "shared-storage/dump_scan.h"
