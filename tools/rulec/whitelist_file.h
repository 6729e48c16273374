// Rules whitelist files, versions 3 and 4: writing and decoding.
//
// Version 3: the 4-byte version, then 4228-byte records (4 reserved bytes,
// a 4096-byte zero-padded script name, 32 rule ids; unused ids 0; all ids 0
// whitelist every rule). Version 4: the version, then records of a 16-bit
// key length L (terminator included), the key, an 8-bit id count and the
// ids, unaligned; "every rule" is written as one id 0. Little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/rulec/model.h"

namespace rulec {

std::vector<unsigned char> write_whitelist(const Whitelist &wl);

// Decodes a whole file. Throws SourceError for an unknown version, a
// version 3 file of a wrong size, or a version 4 record that does not fit.
Whitelist read_whitelist_file(const unsigned char *data, uint64_t length);

}  // namespace rulec
