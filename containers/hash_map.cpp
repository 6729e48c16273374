// The string-keyed hash map: chained buckets under the stored layout of
// map_layout.h.
//
// Every field of a header, bucket array or node is read and written through
// the unaligned accessors, because the same lookup and iteration code walks
// maps that the rule compiler placed at arbitrary addresses inside restored
// regions. Nodes link at the head of their chain; the bucket count doubles
// before an insertion would push the load factor above 1 and never shrinks.
// Operations that allocate or free use the system heap and are only given
// heap maps.

#include "tavo.h"

#include "containers/hash_map.h"
#include "containers/map_layout.h"
#include "util/unaligned.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

using tavo::bytes_of;
using tavo::load_at;
using tavo::load_ptr;
using tavo::store_at;
using tavo::store_ptr;

// Field accessors of a header (h) and of a node (n), both byte addresses.
unsigned char *buckets_of(const unsigned char *h) { return load_ptr(h + tavo::kHeaderBucketsOffset); }
uint32_t bucket_count_of(const unsigned char *h) { return load_at<uint32_t>(h + tavo::kHeaderBucketCountOffset); }
uint32_t node_count_of(const unsigned char *h) { return load_at<uint32_t>(h + tavo::kHeaderNodeCountOffset); }
void set_node_count(unsigned char *h, uint32_t v) { store_at(h + tavo::kHeaderNodeCountOffset, v); }

uint32_t hash_of(const unsigned char *n) { return load_at<uint32_t>(n + tavo::kNodeHashOffset); }
unsigned char *value_of(const unsigned char *n) { return load_ptr(n + tavo::kNodeValueOffset); }
unsigned char *next_of(const unsigned char *n) { return load_ptr(n + tavo::kNodeNextOffset); }
void set_next(unsigned char *n, const void *next) { store_ptr(n + tavo::kNodeNextOffset, next); }
const char *key_of(const unsigned char *n) { return reinterpret_cast<const char *>(n + tavo::kNodeKeyOffset); }

// Address of the bucket entry for hash h. REQUIRES: bucket_count > 0.
unsigned char *bucket_slot(const unsigned char *header, uint32_t h) {
  return buckets_of(header) + sizeof(void *) * (h & (bucket_count_of(header) - 1));
}

// Returns the address of the link (bucket entry or a predecessor's next
// field) that holds the node of key, or null when the key is absent. The
// one chain walk of lookups, insertions and removals.
unsigned char *find_link(const unsigned char *header, const char *key, uint32_t h) {
  if (bucket_count_of(header) == 0) return nullptr;
  unsigned char *link = bucket_slot(header, h);
  for (unsigned char *node = load_ptr(link); node != nullptr; node = load_ptr(link)) {
    if (hash_of(node) == h && strcmp(key_of(node), key) == 0) return link;
    link = node + tavo::kNodeNextOffset;
  }
  return nullptr;
}

// Links node at the head of its chain under the current bucket count.
void link_at_head(unsigned char *header, unsigned char *node) {
  unsigned char *slot = bucket_slot(header, hash_of(node));
  set_next(node, load_ptr(slot));
  store_ptr(slot, node);
}

// Bytes the node's allocation holds for its value. Only heap nodes get here.
size_t value_room(unsigned char *node) {
  size_t usable = malloc_usable_size(node);
  size_t offset = static_cast<size_t>(value_of(node) - node);
  return usable > offset ? usable - offset : 0;
}

// Links a new node for an absent key, growing the bucket array first when
// the map is full. Returns 0, or -1 with the node freed and the map
// unchanged. Takes ownership of node (null: a failed allocation).
int link_new(unsigned char *header, map_node *node) {
  if (node == nullptr) return -1;
  uint32_t buckets = bucket_count_of(header);
  if (node_count_of(header) >= buckets) {
    // A doubled count of 2^32 does not fit: the map cannot grow further.
    if (buckets >= tavo::kMaxBucketCount ||
        map_resize(reinterpret_cast<map_header *>(header), buckets == 0 ? 1 : 2 * buckets) != 0) {
      free(node);
      return -1;
    }
  }
  link_at_head(header, bytes_of(node));
  set_node_count(header, node_count_of(header) + 1);
  return 0;
}

}  // namespace

map_node *map_newnode(const char *key, const void *value, int value_size) {
  size_t len = strlen(key);
  size_t value_offset = tavo::node_value_offset(len);
  auto *node = static_cast<unsigned char *>(malloc(value_offset + static_cast<size_t>(value_size)));
  if (node == nullptr) return nullptr;
  store_at(node + tavo::kNodeHashOffset, tavo::map_hash(key));
  store_at(node + 4, uint32_t{0});
  store_ptr(node + tavo::kNodeValueOffset, node + value_offset);
  store_ptr(node + tavo::kNodeNextOffset, nullptr);
  memcpy(node + tavo::kNodeKeyOffset, key, len + 1);
  if (value == nullptr) {
    memset(node + value_offset, 0, static_cast<size_t>(value_size));
  } else if (value_size > 0) {
    memcpy(node + value_offset, value, static_cast<size_t>(value_size));
  }
  return reinterpret_cast<map_node *>(node);
}

int map_resize(map_header *map, uint32_t new_count) {
  if (new_count == 0 || (new_count & (new_count - 1)) != 0) return -1;
  unsigned char *header = bytes_of(map);
  unsigned char *buckets = buckets_of(header);
  uint32_t count = bucket_count_of(header);

  // Gather: buckets from the last to the first, each chain head to tail,
  // every node pushed on the front of one list.
  unsigned char *list = nullptr;
  for (uint32_t i = count; i-- > 0;) {
    unsigned char *node = load_ptr(buckets + sizeof(void *) * i);
    while (node != nullptr) {
      unsigned char *next = next_of(node);
      set_next(node, list);
      list = node;
      node = next;
    }
  }

  int result = 0;
  void *grown = realloc(buckets, sizeof(void *) * size_t{new_count});
  if (grown != nullptr) {
    buckets = static_cast<unsigned char *>(grown);
    count = new_count;
    store_ptr(header + tavo::kHeaderBucketsOffset, buckets);
    store_at(header + tavo::kHeaderBucketCountOffset, count);
  } else {
    // Keep the old array; without one there are no nodes to re-chain.
    if (buckets == nullptr) return -1;
    result = -1;
  }
  memset(buckets, 0, sizeof(void *) * size_t{count});
  while (list != nullptr) {
    unsigned char *next = next_of(list);
    link_at_head(header, list);
    list = next;
  }
  return result;
}

void *map_get_(const map_header *map, const char *key) {
  const unsigned char *link = find_link(bytes_of(map), key, tavo::map_hash(key));
  return link != nullptr ? value_of(load_ptr(link)) : nullptr;
}

int map_set_(map_header *map, const char *key, const void *value, int value_size) {
  if (value_size < 0) return -1;
  unsigned char *header = bytes_of(map);
  unsigned char *link = find_link(header, key, tavo::map_hash(key));
  if (link == nullptr) return link_new(header, map_newnode(key, value, value_size));

  unsigned char *node = load_ptr(link);
  if (static_cast<size_t>(value_size) <= value_room(node)) {
    if (value_size > 0) memcpy(value_of(node), value, static_cast<size_t>(value_size));
    return 0;
  }
  // The new value does not fit in the node: put a new node in its place in
  // the chain, so the count and the iteration order stay as they were.
  map_node *fresh = map_newnode(key, value, value_size);
  if (fresh == nullptr) return -1;
  set_next(bytes_of(fresh), next_of(node));
  store_ptr(link, fresh);
  free(node);
  return 0;
}

int map_increment_int_(map_header *map, const char *key, int value_size) {
  // The counter is a 32-bit value; a smaller value could not hold it.
  if (value_size < static_cast<int>(sizeof(int32_t))) return -1;
  unsigned char *header = bytes_of(map);
  unsigned char *link = find_link(header, key, tavo::map_hash(key));
  if (link != nullptr) {
    unsigned char *value = value_of(load_ptr(link));
    store_at(value, load_at<uint32_t>(value) + 1u);  // wraps like the signed counter
    return 0;
  }
  // Absent: the counter 1, followed by zero bytes when value_size is wider.
  map_node *node = map_newnode(key, nullptr, value_size);
  if (node != nullptr) store_at(value_of(bytes_of(node)), int32_t{1});
  return link_new(header, node);
}

void map_remove_(map_header *map, const char *key) {
  unsigned char *header = bytes_of(map);
  unsigned char *link = find_link(header, key, tavo::map_hash(key));
  if (link == nullptr) return;
  unsigned char *node = load_ptr(link);
  store_ptr(link, next_of(node));
  free(node);
  set_node_count(header, node_count_of(header) - 1);
}

map_iterator map_iter_(void) { return map_iterator{0xFFFFFFFFu, nullptr}; }

const char *map_next_(const map_header *map, map_iterator *iter) {
  if (iter->node != nullptr) {
    unsigned char *next = next_of(bytes_of(iter->node));
    if (next != nullptr) {
      iter->node = reinterpret_cast<map_node *>(next);
      return key_of(next);
    }
  }
  const unsigned char *header = bytes_of(map);
  uint32_t count = bucket_count_of(header);
  // The first scan starts at 0: bucket_index + 1 wraps from 0xFFFFFFFF.
  for (uint32_t i = iter->bucket_index + 1; i < count; ++i) {
    unsigned char *head = load_ptr(buckets_of(header) + sizeof(void *) * i);
    if (head != nullptr) {
      iter->bucket_index = i;
      iter->node = reinterpret_cast<map_node *>(head);
      return key_of(head);
    }
  }
  // Stopped at the end; later calls start past it and stay there.
  iter->node = nullptr;
  iter->bucket_index = count;
  return nullptr;
}

void *map_value_(const map_iterator *iter) {
  return iter->node != nullptr ? value_of(bytes_of(iter->node)) : nullptr;
}

void map_deinit_(map_header *map) {
  unsigned char *header = bytes_of(map);
  unsigned char *buckets = buckets_of(header);
  for (uint32_t i = bucket_count_of(header); i-- > 0;) {
    unsigned char *node = load_ptr(buckets + sizeof(void *) * i);
    while (node != nullptr) {
      unsigned char *next = next_of(node);
      free(node);
      node = next;
    }
  }
  free(buckets);
  memset(header, 0, sizeof(map_header));
}
