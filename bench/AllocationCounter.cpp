// Kept in its own file so no caller sees malloc behind operator new.

#include "bench/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Relaxed ordering suffices: only the running total is read, never used to order other memory.
std::atomic<std::uint64_t> Allocations{0};

void* CountedAlloc(std::size_t Size) noexcept {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  // Size zero is raised to one byte, so a successful call returns a unique non-null block, as
  // operator new requires.
  return std::malloc(Size == 0 ? 1 : Size);
}
}  // namespace

std::uint64_t AllocationCount() { return Allocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t Size) {
  // The throwing forms turn a null block into bad_alloc; the nothrow forms return it.
  if (void* Block = CountedAlloc(Size)) return Block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) { return operator new(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return CountedAlloc(Size); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return CountedAlloc(Size); }
// Every delete frees with std::free, matching CountedAlloc's malloc; sized forms ignore the size.
void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete[](void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
void operator delete[](void* Block, std::size_t) noexcept { std::free(Block); }
