// Turning the "plain form" of a dump file into a dump file: the form some
// targets take as input so that mutations reach what lies behind the
// checksum (the pointer records and the restored region's header) instead
// of dying at the checksum test.
//
// Plain form: a dump file whose image is not scrambled and whose checksum
// field is ignored. seal_dump computes the checksum of the image, stores it
// and scrambles the image with the system's key. An input too short for the
// header, or whose records would end past it, is returned unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "shared-storage/dump_format.h"
#include "shared-storage/dump_key.h"

namespace fuzz {

inline std::string seal_dump(std::string_view plain) {
  std::string out(plain);
  if (out.size() < tavo::kDumpHeaderSize) return out;
  auto *b = reinterpret_cast<unsigned char *>(out.data());
  uint64_t count;
  memcpy(&count, b + 13, 8);
  uint64_t records = out.size() - tavo::kDumpHeaderSize;
  if (count > records / tavo::kPointerRecordSize) return out;
  uint64_t image_at = tavo::kDumpHeaderSize + count * tavo::kPointerRecordSize;
  uint64_t image_size = out.size() - image_at;
  uint32_t crc = tavo::dump_checksum(0, b + image_at, image_size);
  memcpy(b + 9, &crc, 4);
  tavo::ScrambleState state = {.prev1 = 0, .prev2 = 0, .position = 0};
  tavo::scramble(b + image_at, b + image_at, image_size, tavo::kDumpKey, &state);
  return out;
}

}  // namespace fuzz
