// Loads and stores of fixed-width fields at any address. Maps and sets that
// the rule compiler built inside a region sit wherever the region's blocks
// put them, and blocks are not aligned, so every stored field of a container
// is read and written through these memcpy accessors (plain moves on x86-64,
// no misaligned access for the sanitizer to flag).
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
