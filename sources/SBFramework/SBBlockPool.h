#pragma once
// Freed blocks of the sizes objects made by the hundred take (widgets, their
// materials and material instances), kept for the next object of that size:
// a GUI document makes and frees hundreds of them at once, and the C
// allocator serves those from its slow path (its per-thread cache holds a
// few blocks of a size, not hundreds). A block comes from the global
// operator new the first time; freed blocks wait on a list per size class,
// up to a cap, and any beyond the cap go back at once. Memory kept on the
// lists stays reachable from them and is never handed back, which is what
// lets the next document reuse it.
//
// Any thread may call: the lists are one thread's (the first to pool a block),
// and other threads' blocks come and go directly. Sizes above kLargest, and
// every size under a sanitizer (which must see each block's own life), go
// straight to the global operator new and delete.

#include <cstddef>
#include <new>

namespace SB {

namespace detail {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kBlockPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kBlockPooling = false;
#else
inline constexpr bool kBlockPooling = true;
#endif
#else
inline constexpr bool kBlockPooling = true;
#endif
}  // namespace detail

class BlockPool {
 public:
  // False in sanitizer builds, where every block goes straight to the
  // global operator new and delete.
  static constexpr bool kKeepsBlocks = detail::kBlockPooling;
  static constexpr std::size_t kGrain = 32;
  static constexpr std::size_t kLargest = 1024;
  // Blocks kept per size class: a few documents' worth.
  static constexpr std::size_t kKeptPerClass = 4096;

  // A block of at least `size` bytes, aligned as the global operator new
  // aligns; throws std::bad_alloc like it.
  static void* Allocate(std::size_t size);
  // A block from Allocate with the same size.
  static void Free(void* block, std::size_t size) noexcept;
};

// An allocator over BlockPool for std::allocate_shared: single objects come
// from the pool, arrays from the global operator new.
template <typename T>
struct PoolAllocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "the pool gives the global operator new's alignment");

  PoolAllocator() noexcept = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t count) {
    if (count == 1) return static_cast<T*>(BlockPool::Allocate(sizeof(T)));
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t count) noexcept {
    if (count == 1)
      BlockPool::Free(block, sizeof(T));
    else
      ::operator delete(block);
  }
  template <typename U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const PoolAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace SB
