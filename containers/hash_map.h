// Internal operations of the string-keyed hash map (the exported ones are
// declared in tavo.h; the stored layout is in map_layout.h).
#pragma once

#include "tavo.h"

// Allocates one node (malloc) holding a copy of key (hash stored, next
// null) and value_size bytes from value, or value_size zero bytes when value
// is null. REQUIRES: value_size >= 0 and, for a non-null value, value_size
// readable bytes at it. Returns the node, owned
// by the caller until linked into a map, or null when malloc failed.
map_node *map_newnode(const char *key, const void *value, int value_size);

// Rebuilds the chains of a heap map for a bucket array of new_count entries
// (realloc), keeping each chain's relative order. Returns 0, or -1 when the
// array could not be reallocated or new_count is not a power of two; after
// -1 every node is still in the map, re-chained in the old array.
int map_resize(map_header *map, uint32_t new_count);
