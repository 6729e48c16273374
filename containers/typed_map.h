// Lookups and insertions through a typed map (map_header, ref, slot), for
// the library's own callers. A typed map may sit unaligned inside a stored
// record, so ref and slot are written through memcpy.
#pragma once

#include "tavo.h"

#include "containers/map_layout.h"
#include "util/unaligned.h"

namespace tavo {

// Looks key up in the typed map at typed, stores the result (value pointer
// or null) in its ref and returns it. REQUIRES: typed is a typed map.
inline void *typed_map_get(void *typed, const char *key) {
  void *value = map_get_(static_cast<map_header *>(typed), key);
  store_ptr(bytes_of(typed) + kTypedMapRefOffset, value);
  return value;
}

// The value stored under key in the typed map at typed, or null, without
// storing it in ref: a lookup that writes nothing. REQUIRES: a typed map.
inline void *typed_map_find(const void *typed, const char *key) {
  return map_get_(static_cast<const map_header *>(typed), key);
}

// What the typed map's ref holds: the result of its last lookup through
// typed_map_get (null before any). REQUIRES: a typed map.
inline void *typed_map_ref(const void *typed) { return load_ptr(bytes_of(typed) + kTypedMapRefOffset); }

// The pointer element stored under key in a map of pointer elements, or
// null when the key is absent; the lookup result goes to ref as usual.
inline void *typed_map_get_pointer(void *typed, const char *key) {
  void *value = typed_map_get(typed, key);
  return value != nullptr ? load_at<void *>(value) : nullptr;
}

// Puts element in the typed map's slot and inserts it under key (map_set_
// with the slot's address and size). Returns map_set_'s result. REQUIRES: a
// heap typed map whose element type is T.
template <typename T>
inline int typed_map_set(void *typed, const char *key, const T &element) {
  unsigned char *slot = bytes_of(typed) + kTypedMapSlotOffset;
  memcpy(slot, &element, sizeof(T));
  return map_set_(static_cast<map_header *>(typed), key, slot, static_cast<int>(sizeof(T)));
}

// True when all 32 bytes of the typed map at typed are zero: the state in
// which nothing was ever inserted and nothing needs releasing. The map may
// lie at any address.
inline bool typed_map_is_zero(const void *typed) {
  const unsigned char *bytes = bytes_of(typed);
  for (size_t i = 0; i < sizeof(typed_map); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace tavo
