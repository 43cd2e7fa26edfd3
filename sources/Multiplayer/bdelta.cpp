#include "Multiplayer/bdelta.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::atomic<size_t> g_searchLimit{kBDeltaDefaultSearchLimit};

enum Op : uint8_t { kCopy = 1, kSkip = 2, kInsert = 3 };
constexpr uint8_t kLiteral = 0x0A;
constexpr uint8_t kOperations = 0x0B;

// Growable malloc buffer: starts at 16 bytes, doubles, always keeps one
// spare byte for the terminating 0.
struct Buffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool failed = false;

  ~Buffer() { std::free(data); }

  bool Reserve(size_t extra) {
    if (failed) return false;
    if (extra > SIZE_MAX - size - 1) return failed = true, false;
    const size_t need = size + extra + 1;
    if (need <= capacity) return true;
    size_t cap = capacity ? capacity : 16;
    while (cap < need) {
      if (cap > SIZE_MAX / 2) {
        cap = need;
        break;
      }
      cap *= 2;
    }
    void* grown = std::realloc(data, cap);
    if (!grown) return failed = true, false;
    data = static_cast<uint8_t*>(grown);
    capacity = cap;
    return true;
  }
  bool Append(const void* bytes, size_t count) {
    if (!Reserve(count)) return false;
    if (count) std::memcpy(data + size, bytes, count);
    size += count;
    return true;
  }
  bool Put(uint8_t byte) { return Append(&byte, 1); }
  // Hands the bytes over, terminated by a 0 past the length.
  bool Finish(void** out, size_t* outSize) {
    if (!Reserve(0)) return false;
    data[size] = 0;
    if (out) {
      *out = data;
      data = nullptr;
    }
    if (outSize) *outSize = size;
    return true;
  }
};

bool WriteOp(Buffer& out, Op op, size_t length) {
  int n = 0;
  if (length <= 1)
    n = 0;
  else if (length <= 0xFF)
    n = 1;
  else if (length <= 0xFFFF)
    n = 2;
  else if (length <= 0xFFFFFF)
    n = 3;
  else
    n = 4;
  uint8_t bytes[5];
  bytes[0] = uint8_t(op | (n << 2));
  for (int i = 0; i < n; ++i) bytes[1 + i] = uint8_t(length >> (8 * (n - 1 - i)));
  return out.Append(bytes, 1 + n);
}

// Positions of the furthest-reaching paths, row d holding d + 1 entries for
// the diagonals k = -d, -d+2, ..., d, rows one after another.
struct Triangle {
  // Small searches grow a malloc block by doubling. A large one moves once
  // into an address range reserved up to the search limit and backed by
  // huge pages as it is touched: faulting in tens of megabytes page by page
  // costs far more than the search itself. Rows are written before they are
  // read, so nothing is cleared.
  uint32_t* entries = nullptr;
  size_t capacity = 0;
  size_t mappedBytes = 0;  // non-zero: entries is the reserved range
  int64_t solution_d = -1;
  int64_t solution_k = 0;
  size_t solution_ptr = 0;

  Triangle() = default;
  Triangle(const Triangle&) = delete;
  Triangle& operator=(const Triangle&) = delete;
  ~Triangle() {
    if (mappedBytes)
      munmap(entries, mappedBytes);
    else
      std::free(entries);
  }

  uint32_t At(int64_t d, int64_t k) const;
};

// Entries of the rows 0 to d - 1 of the triangle.
size_t RowStart(int64_t d) { return size_t(d) * size_t(d + 1) / 2; }

uint32_t Triangle::At(int64_t d, int64_t k) const {
  return entries[RowStart(d) + size_t((k + d) / 2)];
}

// Length of the common start of two byte ranges, eight bytes at a time
// while the ranges allow (the diagonals of unchanged state are long).
size_t CommonRun(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  const size_t limit = aSize < bSize ? aSize : bSize;
  size_t i = 0;
  while (i + 8 <= limit) {
    uint64_t wa, wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if (wa != wb) break;
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// Triangles past this size move into a reserved range (see Triangle).
constexpr size_t kReserveFrom = size_t(1) << 20;

// Length of the common end of two byte ranges.
size_t CommonTail(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  const size_t limit = aSize < bSize ? aSize : bSize;
  size_t i = 0;
  while (i + 8 <= limit) {
    uint64_t wa, wb;
    std::memcpy(&wa, a + aSize - i - 8, 8);
    std::memcpy(&wb, b + bSize - i - 8, 8);
    if (wa != wb) break;
    i += 8;
  }
  while (i < limit && a[aSize - 1 - i] == b[bSize - 1 - i]) ++i;
  return i;
}

// Bounds on the number D of skipped and inserted bytes of the shortest
// script, from the parts between the common start and the common end (the
// same D as the whole contents). The copies of a script of D edits form at
// most D + 1 runs, so at least L - D - 1 of the L copied bytes are followed
// by a copied byte: that many byte pairs occur in both parts, at most S (the
// pairs both parts hold, counted with repetition). With L = (n + m - D) / 2
// this gives D >= (n + m - 2 - 2S) / 3. Random rewritten bytes share few
// pairs, so the bound ends their search before it fills the store.
struct Bounds {
  int64_t lower = 0;
  int64_t upper = 0;
};
Bounds EditBounds(const uint8_t* old, size_t oldSize, const uint8_t* new_, size_t newSize,
                  size_t start) {
  const size_t tail = CommonTail(old + start, oldSize - start, new_ + start, newSize - start);
  const uint8_t* a = old + start;
  const uint8_t* b = new_ + start;
  const size_t n = oldSize - start - tail, m = newSize - start - tail;
  Bounds bounds;
  bounds.upper = int64_t(n + m);
  bounds.lower = int64_t(n > m ? n - m : m - n);
  if (n < 2 || m < 2) return bounds;
  std::vector<uint32_t> pairs(65536, 0);
  for (size_t i = 0; i + 1 < n; ++i) ++pairs[size_t(a[i]) << 8 | a[i + 1]];
  int64_t shared = 0;
  for (size_t i = 0; i + 1 < m; ++i) {
    uint32_t& count = pairs[size_t(b[i]) << 8 | b[i + 1]];
    if (count) {
      --count;
      ++shared;
    }
  }
  const int64_t fromPairs = (int64_t(n + m) - 2 - 2 * shared + 2) / 3;  // rounded up
  bounds.lower = std::max(bounds.lower, fromPairs);
  return bounds;
}

enum ScriptResult { kScriptOk = 0, kScriptMemory = 1, kScriptTooLarge = -11, kScriptLimit = -12 };

ScriptResult Search(const uint8_t* old, size_t oldSize, const uint8_t* new_, size_t newSize,
                    Triangle& t) {
  if (oldSize >= 2147483647u || newSize >= 2147483647u - oldSize) return kScriptTooLarge;
  const size_t limitEntries = g_searchLimit.load() / sizeof(uint32_t);
  size_t x0 = 0;            // common start, set before the first row
  size_t storeEntries = 0;  // the most the store can need; 0 until a search grows large
  const auto grow = [&](size_t needed) -> ScriptResult {
    if (needed > limitEntries) return kScriptLimit;
    if (needed <= t.capacity) return kScriptOk;
    // A sound search never passes the upper bound; a reserved range cannot
    // be reallocated.
    if (storeEntries && needed > storeEntries) return kScriptTooLarge;
    size_t cap = t.capacity ? t.capacity : 16;
    while (cap < needed) cap *= 2;
    if (cap > limitEntries) cap = limitEntries;
    if (cap * sizeof(uint32_t) >= kReserveFrom && !storeEntries) {
      // The search is about to grow large: first make sure it can end within
      // the limit at all, and learn how far it can go.
      const Bounds bounds = EditBounds(old, oldSize, new_, newSize, x0);
      if (RowStart(bounds.lower + 1) > limitEntries) return kScriptLimit;
      storeEntries = std::min(limitEntries, RowStart(bounds.upper + 1));
      if (cap > storeEntries) cap = std::max(needed, storeEntries);
    }
    if (cap * sizeof(uint32_t) >= kReserveFrom && storeEntries > cap) {
      const size_t bytes = storeEntries * sizeof(uint32_t);
      void* range = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (range != MAP_FAILED) {
        madvise(range, bytes, MADV_HUGEPAGE);
        if (t.capacity) std::memcpy(range, t.entries, t.capacity * sizeof(uint32_t));
        std::free(t.entries);
        t.entries = static_cast<uint32_t*>(range);
        t.capacity = storeEntries;
        t.mappedBytes = bytes;
        return kScriptOk;
      }
    }
    void* grown = std::realloc(t.entries, cap * sizeof(uint32_t));
    if (!grown) return kScriptMemory;
    t.entries = static_cast<uint32_t*>(grown);
    t.capacity = cap;
    return kScriptOk;
  };
  x0 = CommonRun(old, oldSize, new_, newSize);
  if (ScriptResult r = grow(1)) return r;
  t.entries[0] = uint32_t(x0);
  if (x0 >= oldSize && x0 >= newSize) {
    t.solution_d = 0;
    t.solution_k = 0;
    t.solution_ptr = 0;
    return kScriptOk;
  }
  const int64_t maxD = int64_t(oldSize + newSize);
  for (int64_t d = 1; d <= maxD; ++d) {
    if (ScriptResult r = grow(RowStart(d + 1))) return r;
    uint32_t* prev = t.entries + RowStart(d - 1);
    uint32_t* row = t.entries + RowStart(d);
    const int64_t n = int64_t(oldSize), m = int64_t(newSize);
    for (int64_t i = 0; i <= d; ++i) {  // diagonal k = 2i - d; prev[i] is k+1, prev[i-1] is k-1
      const int64_t k = 2 * i - d;
      // Down from k+1 when k = -d or V(k-1) < V(k+1), else right from k-1:
      // max(V(k+1), V(k-1) + 1) picks the same without a branch.
      int64_t x;
      if (i == 0)
        x = prev[0];
      else if (i == d)
        x = int64_t(prev[i - 1]) + 1;
      else
        x = std::max<int64_t>(prev[i], int64_t(prev[i - 1]) + 1);
      int64_t y = x - k;
      // Most entries of a heavily changed buffer stop at once: test the first
      // byte before the longer comparison.
      if (x < n && y < m && old[x] == new_[y]) {
        const int64_t advanced =
            int64_t(CommonRun(old + x, oldSize - size_t(x), new_ + y, newSize - size_t(y)));
        x += advanced;
        y += advanced;
      }
      row[i] = uint32_t(x);
      if (x >= n && y >= m) {
        // A path can only end exactly at both ends: anything else means the
        // search went wrong, and the caller falls back to the literal form.
        if (x != n || y != m) return kScriptTooLarge;
        t.solution_d = d;
        t.solution_k = k;
        t.solution_ptr = RowStart(d) + size_t(i);
        return kScriptOk;
      }
    }
  }
  return kScriptTooLarge;
}

bool FromUpperDiagonal(const Triangle& t, int64_t j, int64_t k) {
  return k == -j || (k != j && t.At(j - 1, k - 1) < t.At(j - 1, k + 1));
}

// Encodes the found script in the operation form. False when memory ran out
// or the form grew longer than `giveUpAbove` (it would not be used).
bool Encode(const Triangle& t, const uint8_t* new_, size_t newSize, Buffer& out, size_t giveUpAbove,
            bool& tooLong) {
  tooLong = false;
  const int64_t D = t.solution_d;
  std::vector<int64_t> pathK(size_t(D) + 1);
  int64_t k = t.solution_k;
  for (int64_t j = D; j > 0; --j) {
    pathK[size_t(j)] = k;
    k = FromUpperDiagonal(t, j, k) ? k + 1 : k - 1;
  }
  pathK[0] = k;
  if (k != 0) return tooLong = true, false;

  size_t newPos = 0;
  const auto copy = [&](size_t length) {
    newPos += length;
    return WriteOp(out, kCopy, length);
  };
  const auto insert = [&](size_t length) {
    if (length > newSize - newPos) return false;
    if (!WriteOp(out, kInsert, length) || !out.Append(new_ + newPos, length)) return false;
    newPos += length;
    return true;
  };
  if (!out.Put(kOperations)) return false;
  const size_t prefix = t.entries[0];
  if (prefix && !copy(prefix)) return false;

  Op pending = kCopy;  // kCopy here: nothing pending
  size_t run = 0;
  const auto flush = [&]() {
    bool ok = true;
    if (run) ok = pending == kInsert ? insert(run) : WriteOp(out, kSkip, run);
    run = 0;
    pending = kCopy;
    return ok;
  };
  for (int64_t j = 1; j <= D; ++j) {
    const int64_t from = pathK[size_t(j - 1)];
    const int64_t to = pathK[size_t(j)];
    const Op kind = to == from - 1 ? kInsert : kSkip;
    if (run && kind != pending && !flush()) return false;
    pending = kind;
    ++run;
    const int64_t x = t.At(j - 1, from);
    const int64_t snake = int64_t(t.At(j, to)) - x - (kind == kSkip ? 1 : 0);
    if (snake > 0) {
      if (!flush() || !copy(size_t(snake))) return false;
    }
    if (out.size > giveUpAbove) return tooLong = true, false;
  }
  if (run && pending == kInsert && !flush()) return false;
  if (newPos != newSize) return tooLong = true, false;
  return !out.failed;
}

int Literal(const uint8_t* new_, size_t newSize, void** outDelta, size_t* outSize) {
  Buffer out;
  if (!out.Put(kLiteral) || !out.Append(new_, newSize) || !out.Finish(outDelta, outSize)) {
    if (outDelta) *outDelta = nullptr;
    if (outSize) *outSize = 0;
    return BDELTA_MEMORY;
  }
  return BDELTA_OK;
}

}  // namespace

void bdelta_set_search_limit(size_t bytes) { g_searchLimit.store(bytes); }
size_t bdelta_search_limit() { return g_searchLimit.load(); }

int bdelta_diff(const void* oldPtr, size_t old_size, const void* newPtr, size_t new_size,
                void** out_delta, size_t* out_size) {
  const auto* old = static_cast<const uint8_t*>(oldPtr);
  const auto* new_ = static_cast<const uint8_t*>(newPtr);
  if (out_delta) *out_delta = nullptr;
  if (out_size) *out_size = 0;
  if (new_size == 0) return Literal(new_, 0, out_delta, out_size);

  Triangle triangle;
  const ScriptResult script = Search(old, old_size, new_, new_size, triangle);
  if (script == kScriptMemory) return BDELTA_MEMORY;
  if (script == kScriptOk) {
    Buffer ops;
    bool tooLong = false;
    const bool encoded = Encode(triangle, new_, new_size, ops, new_size, tooLong);
    if (!encoded && !tooLong) return BDELTA_MEMORY;
    if (encoded && ops.size <= new_size) {
      void* patched = nullptr;
      size_t patchedSize = 0;
      const int r = bdelta_patch(old, old_size, ops.data, ops.size, &patched, &patchedSize);
      if (r == BDELTA_MEMORY) return BDELTA_MEMORY;
      const bool same =
          r == BDELTA_OK && patchedSize == new_size && std::memcmp(patched, new_, new_size) == 0;
      std::free(patched);
      if (same) {
        if (!ops.Finish(out_delta, out_size)) return BDELTA_MEMORY;
        return BDELTA_OK;
      }
    }
  }
  return Literal(new_, new_size, out_delta, out_size);
}

int bdelta_patch(const void* oldPtr, size_t old_size, const void* deltaPtr, size_t delta_size,
                 void** out_new, size_t* out_size) {
  const auto* old = static_cast<const uint8_t*>(oldPtr);
  const auto* delta = static_cast<const uint8_t*>(deltaPtr);
  if (out_new) *out_new = nullptr;
  if (out_size) *out_size = 0;
  if (delta_size == 0) return BDELTA_MALFORMED;
  Buffer out;
  if (delta[0] == kLiteral) {
    if (!out.Append(delta + 1, delta_size - 1) || !out.Finish(out_new, out_size))
      return BDELTA_MEMORY;
    return BDELTA_OK;
  }
  if (delta[0] != kOperations) return BDELTA_MALFORMED;
  size_t pos = 1;
  size_t oldPos = 0;
  while (pos < delta_size) {
    const uint8_t head = delta[pos++];
    const int op = head & 3;
    const int n = head >> 2;
    if (op == 0 || head >= 20) return BDELTA_MALFORMED;
    size_t length = 1;
    if (n > 0) {
      if (size_t(n) > delta_size - pos) return BDELTA_MALFORMED;
      length = 0;
      for (int i = 0; i < n; ++i) length = (length << 8) | delta[pos++];
    }
    switch (op) {
      case kCopy:
        if (length > old_size - oldPos) return BDELTA_SHORT_OLD;
        if (!out.Append(old + oldPos, length)) return BDELTA_MEMORY;
        oldPos += length;
        break;
      case kSkip:
        if (length > old_size - oldPos) return BDELTA_SHORT_OLD;
        oldPos += length;
        break;
      case kInsert:
        if (length > delta_size - pos) return BDELTA_MALFORMED;
        if (!out.Append(delta + pos, length)) return BDELTA_MEMORY;
        pos += length;
        break;
    }
  }
  if (!out.Finish(out_new, out_size)) return BDELTA_MEMORY;
  return BDELTA_OK;
}
