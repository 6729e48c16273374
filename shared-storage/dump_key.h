// The scrambling key of the system's dump files. Every producer of rules
// dumps scrambles with it, the loaders restore with it and the preparation
// of mapped files unscrambles with it, so it is part of the file format: an
// obfuscation constant, not a secret.
#pragma once

#include <cstdint>

namespace tavo {

inline constexpr uint8_t kDumpKey = 0xA5;

}  // namespace tavo
