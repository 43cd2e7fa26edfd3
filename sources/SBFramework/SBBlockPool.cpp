#include "SBFramework/SBBlockPool.h"

#include <atomic>

namespace SB {

namespace {

constexpr bool kPooling = BlockPool::kKeepsBlocks;

constexpr std::size_t kClasses = BlockPool::kLargest / BlockPool::kGrain;

// A free block holds the next free block of its class.
struct FreeBlock {
  FreeBlock* next;
};

struct Bin {
  FreeBlock* head = nullptr;
  std::size_t count = 0;
};

// Never destroyed: a block freed while the process ends (a static holding a
// widget) still finds its list, and what the lists hold stays reachable.
Bin* TheBins() {
  static Bin* bins = new Bin[kClasses];
  return bins;
}

// The lists belong to the first thread that pools a block (the engine
// thread, which makes the documents), and only it uses them, without a lock
// (a lock per block cost as much as the C allocator's own path). Every other
// thread takes and gives back its blocks through the global operator new
// and delete directly; all blocks are made at their class's full size, so
// any thread may free any of them either way.
std::atomic<bool> g_claimed{false};

bool OnOwnerThread() {
  // 0 not asked yet, 1 the owner, 2 another thread.
  thread_local int state = 0;
  if (state == 0) {
    bool expected = false;
    state = g_claimed.compare_exchange_strong(expected, true) ? 1 : 2;
  }
  return state == 1;
}

// The class of a size (1 ... kLargest): blocks of one class are all as large
// as its top size, so any block of the class serves any size in it.
std::size_t ClassOf(std::size_t size) { return (size - 1) / BlockPool::kGrain; }
std::size_t ClassBytes(std::size_t index) { return (index + 1) * BlockPool::kGrain; }

}  // namespace

void* BlockPool::Allocate(std::size_t size) {
  if (!kPooling || size == 0 || size > kLargest) return ::operator new(size);
  const std::size_t index = ClassOf(size);
  if (OnOwnerThread()) {
    Bin& bin = TheBins()[index];
    if (FreeBlock* block = bin.head) {
      bin.head = block->next;
      --bin.count;
      return block;
    }
  }
  return ::operator new(ClassBytes(index));
}

void BlockPool::Free(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (kPooling && size != 0 && size <= kLargest && OnOwnerThread()) {
    Bin& bin = TheBins()[ClassOf(size)];
    if (bin.count < kKeptPerClass) {
      FreeBlock* freed = static_cast<FreeBlock*>(block);
      freed->next = bin.head;
      bin.head = freed;
      ++bin.count;
      return;
    }
  }
  ::operator delete(block);
}

}  // namespace SB
