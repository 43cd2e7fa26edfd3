#pragma once
// Binary delta: describes how one byte string (the old content) becomes
// another (the new content), and rebuilds the new content from the old one
// and such a description. Knows nothing of what the bytes mean.
//
// Delta format (numbers big-endian): a form byte, 0x0A for the literal form
// (the rest is the new content as it stands) or 0x0B for the operation form,
// then operations: a head byte (bits 0-1 the operation, COPY 1, SKIP 2,
// INSERT 3; bits 2 and up the number n of length bytes, 0 to 4), n length
// bytes (n = 0 means length 1) and, for INSERT, the inserted bytes.
//
// Result buffers come from malloc/realloc and are released by the caller
// with free(); every result is followed by a 0 byte past its length.
// Thread-safe: no shared state but the search limit, which is atomic.

#include <cstddef>

// Result codes.
enum BDeltaResult : int {
  BDELTA_OK = 0,
  BDELTA_MEMORY = 1,     // memory ran out
  BDELTA_MALFORMED = 2,  // damaged delta
  BDELTA_SHORT_OLD = 3,  // the delta needs more old content than there is
};

// Builds a delta of `new_` against `old`. 0, or 1 when memory runs out
// (out_delta null, out_size 0). Either out-parameter may be null. A delta is
// never longer than new_size + 1: where the operation form would be longer,
// fails its own check, or its search would need more than the search limit,
// the literal form is returned.
int bdelta_diff(const void* old, size_t old_size, const void* new_, size_t new_size,
                void** out_delta, size_t* out_size);

// Applies a delta. 0 on success; 1, 2 or 3 (see above) with out_new null and
// out_size 0 on failure. Never reads outside `old` or `delta`.
int bdelta_patch(const void* old, size_t old_size, const void* delta, size_t delta_size,
                 void** out_new, size_t* out_size);

// The most bytes the shortest-edit search may hold in its triangle of
// positions (it grows with the square of the number of differences, so one
// rewritten raster would otherwise ask for gigabytes). Default 64 MiB; the
// owner sets it from its settings.
constexpr size_t kBDeltaDefaultSearchLimit = size_t(64) << 20;
void bdelta_set_search_limit(size_t bytes);
size_t bdelta_search_limit();
