#pragma once
// The containers behind the skeleton's indexes. A skeleton of a million
// vertices loaded into ordered maps costs millions of tree nodes: allocating
// them and faulting their memory in took longer than reading the records
// from the store. These keep the same entries in a few flat arrays instead:
// - SWCFlatMap: entries sorted by a 64-bit key, read like a std::map (find,
//   at, ordered iteration) and filled at the end in key order;
// - SWCNeighbours: one vertex's neighbour ids, two of them held inline;
// - SWCAdjacency: the neighbour lists by vertex position, read like a map
//   from id to list of the vertices that have neighbours.
// Large arrays get memory blocks of their own with huge pages asked for
// (SWCMemory). None of these is thread-safe: the skeleton manager guards them
// with its mutex.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace SWCMemory {

// Huge-page size, and the size from which a block is mapped on its own.
inline constexpr size_t kHugePage = size_t{2} << 20;

// A block of at least `bytes` aligned for any type; blocks of kHugePage and
// more are mappings of their own on huge-page boundaries with huge pages
// asked for (the system may still give small ones). Throws std::bad_alloc.
void* Allocate(size_t bytes);
// Gives back a block from Allocate with the same size.
void Free(void* block, size_t bytes) noexcept;
// Asks for huge pages on the whole huge pages inside the range, for memory
// not touched yet (a std::vector's buffer right after reserve). No effect on
// a smaller range; never fails.
void AdviseHugePages(const void* start, size_t bytes) noexcept;

// Reserves room for n elements and asks for huge pages on the new buffer
// before anything is written to it.
template <typename T, typename A>
void Reserve(std::vector<T, A>& list, size_t n) {
  if (n <= list.capacity()) return;
  if (list.empty()) {
    list.reserve(n);
    AdviseHugePages(list.data(), list.capacity() * sizeof(T));
    return;
  }
  // The elements are copied into a buffer already advised, so the copy
  // faults in huge pages too.
  std::vector<T, A> larger(list.get_allocator());
  larger.reserve(n);
  AdviseHugePages(larger.data(), larger.capacity() * sizeof(T));
  larger.insert(larger.end(), std::make_move_iterator(list.begin()),
                std::make_move_iterator(list.end()));
  list.swap(larger);
}

// push_back that doubles the capacity through Reserve.
template <typename T, typename A>
void Append(std::vector<T, A>& list, const T& value) {
  if (list.size() == list.capacity())
    Reserve(list, list.capacity() < 1024 ? 1024 : 2 * list.capacity());
  list.push_back(value);
}

}  // namespace SWCMemory

// A std::allocator replacement over SWCMemory blocks.
template <typename T>
struct SWCBlockAllocator {
  using value_type = T;
  SWCBlockAllocator() noexcept = default;
  template <typename U>
  SWCBlockAllocator(const SWCBlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(SWCMemory::Allocate(n * sizeof(T)));
  }
  void deallocate(T* block, size_t n) noexcept { SWCMemory::Free(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const SWCBlockAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using SWCVector = std::vector<T, SWCBlockAllocator<T>>;

// Entries sorted by key, one per key. Finding a key first tries the place
// its distance from the first key gives (dense ids are found at once, ids
// with a few gaps after a few steps), then searches. Appending a key larger
// than all is constant time; inserting or erasing another moves the entries
// after it.
template <typename V>
class SWCFlatMap {
 public:
  using key_type = int64_t;
  using mapped_type = V;
  using value_type = std::pair<int64_t, V>;
  using Storage = SWCVector<value_type>;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;
  using const_reverse_iterator = typename Storage::const_reverse_iterator;
  using size_type = size_t;

  iterator begin() { return m_entries.begin(); }
  iterator end() { return m_entries.end(); }
  const_iterator begin() const { return m_entries.begin(); }
  const_iterator end() const { return m_entries.end(); }
  const_reverse_iterator rbegin() const { return m_entries.rbegin(); }
  const_reverse_iterator rend() const { return m_entries.rend(); }
  size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  void clear() { m_entries.clear(); }
  void reserve(size_t n) { SWCMemory::Reserve(m_entries, n); }
  // The entries themselves, by place (0 to size() - 1).
  value_type& EntryAt(size_t place) { return m_entries[place]; }
  const value_type& EntryAt(size_t place) const { return m_entries[place]; }

  iterator find(int64_t key) { return m_entries.begin() + PlaceOf(key); }
  const_iterator find(int64_t key) const { return m_entries.begin() + PlaceOf(key); }
  size_t count(int64_t key) const { return PlaceOf(key) == m_entries.size() ? 0 : 1; }
  bool contains(int64_t key) const { return count(key) != 0; }
  V& at(int64_t key) { return AtOrThrow(PlaceOf(key)).second; }
  const V& at(int64_t key) const {
    const size_t place = PlaceOf(key);
    if (place == m_entries.size()) throw std::out_of_range("SWCFlatMap::at: no such key");
    return m_entries[place].second;
  }

  // The value of the key, inserted as V() at its place when missing.
  V& operator[](int64_t key) {
    if (m_entries.empty() || m_entries.back().first < key) return AppendLargest(key, V());
    const size_t place = PlaceOf(key);
    if (place != m_entries.size()) return m_entries[place].second;
    return m_entries.emplace(LowerBound(key), key, V())->second;
  }
  // Appends an entry with a key larger than every key held (the caller
  // checks: a load in key order).
  V& AppendLargest(int64_t key, V value) {
    if (m_entries.size() == m_entries.capacity())
      reserve(m_entries.capacity() < 16 ? 16 : 2 * m_entries.capacity());
    return m_entries.emplace_back(key, std::move(value)).second;
  }
  iterator erase(const_iterator at) { return m_entries.erase(at); }
  size_t erase(int64_t key) {
    const size_t place = PlaceOf(key);
    if (place == m_entries.size()) return 0;
    m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(place));
    return 1;
  }

  friend bool operator==(const SWCFlatMap& a, const SWCFlatMap& b) {
    return a.m_entries == b.m_entries;
  }

  // The place of the key's entry, or size() without one.
  size_t PlaceOf(int64_t key) const {
    const size_t n = m_entries.size();
    if (n == 0 || key < m_entries[0].first) return n;
    // Keys grow by at least 1 per entry: the key's entry is at most its
    // distance from the first key in.
    const uint64_t distance = Gap(key, m_entries[0].first);
    return Search(key, 0, distance < n - 1 ? static_cast<size_t>(distance) : n - 1, true);
  }
  // The same, searched from a place near the key's (where the previous
  // lookup of a run of nearby keys landed).
  size_t PlaceNear(int64_t key, size_t hint) const {
    const size_t n = m_entries.size();
    if (n == 0) return n;
    if (hint >= n) hint = n - 1;
    const int64_t found = m_entries[hint].first;
    if (found == key) return hint;
    if (found < key) {
      const uint64_t d = Gap(key, found);
      if (hint == n - 1) return n;
      return Search(key, hint + 1, d < n - 1 - hint ? hint + static_cast<size_t>(d) : n - 1, true);
    }
    if (hint == 0) return n;
    const uint64_t d = Gap(found, key);
    return Search(key, d < hint ? hint - static_cast<size_t>(d) : 0, hint - 1, false);
  }

 private:
  static uint64_t Gap(int64_t larger, int64_t smaller) {
    return static_cast<uint64_t>(larger) - static_cast<uint64_t>(smaller);
  }
  // The place of the key within [lo, hi] (both held), or size(). A key
  // found at place k that differs from the one sought by d puts its entry
  // within d places of k: dense ids are found at the first probe, ids after
  // a gap at the second.
  size_t Search(int64_t key, size_t lo, size_t hi, bool highFirst) const {
    const size_t n = m_entries.size();
    for (int probe = 0; probe < 4; ++probe) {
      const size_t k = (probe % 2 == 0) == highFirst ? hi : lo;
      const int64_t found = m_entries[k].first;
      if (found == key) return k;
      if (found > key) {
        if (k == 0) return n;
        hi = k - 1;
        const uint64_t d = Gap(found, key);
        if (d < k) lo = std::max(lo, k - static_cast<size_t>(d));
      } else {
        lo = k + 1;
        const uint64_t d = Gap(key, found);
        if (d < hi - k) hi = k + static_cast<size_t>(d);
      }
      if (lo > hi) return n;
    }
    size_t first = lo, last = hi + 1;
    while (first < last) {
      const size_t mid = first + (last - first) / 2;
      if (m_entries[mid].first < key)
        first = mid + 1;
      else
        last = mid;
    }
    return first <= hi && m_entries[first].first == key ? first : n;
  }
  iterator LowerBound(int64_t key) {
    size_t lo = 0, hi = m_entries.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (m_entries[mid].first < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return m_entries.begin() + static_cast<ptrdiff_t>(lo);
  }
  value_type& AtOrThrow(size_t place) {
    if (place == m_entries.size()) throw std::out_of_range("SWCFlatMap::at: no such key");
    return m_entries[place];
  }

  Storage m_entries;
};

// The neighbour ids of one vertex in the order their edges were added. Most
// vertices of a neuron have one or two neighbours: those are held inline;
// a branch point's list lives on the heap.
class SWCNeighbours {
 public:
  using value_type = int64_t;
  using size_type = size_t;
  using const_iterator = const int64_t*;
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const int64_t*>;

  SWCNeighbours() noexcept : m_inline{0, 0} {}
  SWCNeighbours(const SWCNeighbours& other) : SWCNeighbours() { *this = other; }
  SWCNeighbours(SWCNeighbours&& other) noexcept : SWCNeighbours() { Take(other); }
  SWCNeighbours& operator=(const SWCNeighbours& other);
  SWCNeighbours& operator=(SWCNeighbours&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~SWCNeighbours() { Release(); }

  const int64_t* begin() const { return Data(); }
  const int64_t* end() const { return Data() + m_size; }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const int64_t& operator[](size_t i) const { return Data()[i]; }
  const int64_t& front() const { return Data()[0]; }
  const int64_t& back() const { return Data()[m_size - 1]; }

  void push_back(int64_t id);
  // Removes the first occurrence of the id; false when there is none.
  bool EraseFirst(int64_t id);
  void clear() {
    Release();
    m_inline[0] = m_inline[1] = 0;
  }
  std::vector<int64_t> ToVector() const { return std::vector<int64_t>(begin(), end()); }

  friend bool operator==(const SWCNeighbours& a, const SWCNeighbours& b);
  friend bool operator==(const SWCNeighbours& a, const std::vector<int64_t>& b);

 private:
  static constexpr uint32_t kInline = 2;
  bool OnHeap() const { return m_capacity > kInline; }
  int64_t* Data() { return OnHeap() ? m_heap : m_inline; }
  const int64_t* Data() const { return OnHeap() ? m_heap : m_inline; }
  void Release() noexcept {
    if (OnHeap()) delete[] m_heap;
    m_size = 0;
    m_capacity = kInline;
  }
  // Takes the other's ids (this is empty and inline), leaving it empty.
  void Take(SWCNeighbours& other) noexcept {
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    if (other.OnHeap()) {
      m_heap = other.m_heap;
    } else {
      m_inline[0] = other.m_inline[0];
      m_inline[1] = other.m_inline[1];
    }
    other.m_size = 0;
    other.m_capacity = kInline;
    other.m_inline[0] = other.m_inline[1] = 0;
  }

  uint32_t m_size = 0;
  uint32_t m_capacity = kInline;
  union {
    int64_t m_inline[kInline];
    int64_t* m_heap;
  };
};

// Where a vertex id is: its position in the vertex list, and the number of
// its component (0 without one).
struct SWCVertexSlot {
  int32_t position = 0;
  int64_t component = 0;
  friend bool operator==(const SWCVertexSlot&, const SWCVertexSlot&) = default;
};
using SWCIdIndex = SWCFlatMap<SWCVertexSlot>;

// The neighbour lists of the vertices by position in the vertex list, read
// through the id index like a map from id to list that holds the vertices
// with at least one neighbour, in ascending id order. It reads the index of
// the manager that owns both, so it is not copied.
class SWCAdjacency {
 public:
  using key_type = int64_t;
  using mapped_type = SWCNeighbours;
  using value_type = std::pair<int64_t, const SWCNeighbours&>;
  using size_type = size_t;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SWCAdjacency::value_type;
    using difference_type = ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type entry;
      const value_type* operator->() const { return &entry; }
    };
    const_iterator() = default;
    value_type operator*() const {
      return value_type(m_at->first, (*m_lists)[static_cast<size_t>(m_at->second.position)]);
    }
    pointer operator->() const { return pointer{**this}; }
    const_iterator& operator++() {
      ++m_at;
      SkipEmpty();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return m_at == other.m_at; }

   private:
    friend class SWCAdjacency;
    const_iterator(SWCIdIndex::const_iterator at, SWCIdIndex::const_iterator end,
                   const SWCVector<SWCNeighbours>* lists)
        : m_at(at), m_end(end), m_lists(lists) {}
    void SkipEmpty() {
      while (m_at != m_end && !HasList(*m_lists, m_at->second.position)) ++m_at;
    }
    SWCIdIndex::const_iterator m_at{};
    SWCIdIndex::const_iterator m_end{};
    const SWCVector<SWCNeighbours>* m_lists = nullptr;
  };
  using iterator = const_iterator;

  explicit SWCAdjacency(const SWCIdIndex& ids) : m_ids(&ids) {}
  SWCAdjacency(const SWCAdjacency&) = delete;
  SWCAdjacency& operator=(const SWCAdjacency&) = delete;

  // ---- Read by id ----
  size_t size() const { return m_withNeighbours; }
  bool empty() const { return m_withNeighbours == 0; }
  const_iterator begin() const {
    const_iterator at(m_ids->begin(), m_ids->end(), &m_lists);
    at.SkipEmpty();
    return at;
  }
  const_iterator end() const { return const_iterator(m_ids->end(), m_ids->end(), &m_lists); }
  const_iterator find(int64_t id) const {
    const auto at = m_ids->find(id);
    if (at == m_ids->end() || !HasList(m_lists, at->second.position)) return end();
    return const_iterator(at, m_ids->end(), &m_lists);
  }
  size_t count(int64_t id) const { return find(id) == end() ? 0 : 1; }
  const SWCNeighbours& at(int64_t id) const {
    const auto found = find(id);
    if (found == end()) throw std::out_of_range("SWCAdjacency::at: no such vertex with neighbours");
    return m_lists[static_cast<size_t>(found.m_at->second.position)];
  }

  // ---- By vertex position (the owner, which keeps one list per vertex) ----
  size_t Positions() const { return m_lists.size(); }
  const SWCNeighbours& AtPosition(size_t position) const { return m_lists[position]; }
  // n empty lists.
  void Reset(size_t n);
  // One empty list after the others (a vertex appended).
  void AppendPosition() { SWCMemory::Append(m_lists, SWCNeighbours()); }
  void Add(size_t position, int64_t id) {
    if (m_lists[position].empty()) ++m_withNeighbours;
    m_lists[position].push_back(id);
  }
  void EraseFirst(size_t position, int64_t id) {
    if (m_lists[position].EraseFirst(id) && m_lists[position].empty()) --m_withNeighbours;
  }
  // The list at `from` replaces the one at `to`; `from` is left empty.
  void Move(size_t from, size_t to);
  // Drops the last position's list.
  void PopPosition();

 private:
  static bool HasList(const SWCVector<SWCNeighbours>& lists, int32_t position) {
    return position >= 0 && static_cast<size_t>(position) < lists.size() &&
           !lists[static_cast<size_t>(position)].empty();
  }

  const SWCIdIndex* m_ids;
  SWCVector<SWCNeighbours> m_lists;
  size_t m_withNeighbours = 0;
};
