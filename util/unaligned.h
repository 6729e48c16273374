// Loads and stores of fixed-width fields at any address: the one home of
// unaligned access. Stored records sit wherever their file or region puts
// them (region blocks, maps and sets inside them, whitelist records, PCRE
// image headers are not aligned), so every stored field is read and written
// through these memcpy accessors (plain moves on x86-64, no misaligned
// access for the sanitizer to flag). Fields are in host byte order, which
// every stored format of this system shares (little endian).
#pragma once

#include <cstdint>
#include <cstring>

namespace tavo {

// Returns the T stored at address p. REQUIRES: sizeof(T) readable bytes at p.
template <typename T>
inline T load_at(const void *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Stores v at address p. REQUIRES: sizeof(T) writable bytes at p.
template <typename T>
inline void store_at(void *p, T v) {
  memcpy(p, &v, sizeof v);
}

// A pointer field, read as a byte pointer.
inline unsigned char *load_ptr(const void *p) { return load_at<unsigned char *>(p); }

inline void store_ptr(void *p, const void *v) { memcpy(p, &v, sizeof v); }

// The bytes of any record, for offset arithmetic.
inline unsigned char *bytes_of(const void *p) {
  return static_cast<unsigned char *>(const_cast<void *>(p));
}

}  // namespace tavo
