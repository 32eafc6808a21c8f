// Kept in its own file so no caller sees malloc behind operator new.

#include "tests/timer/CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t Allocations = 0;
}

std::size_t ThreadAllocationCount() { return Allocations; }

void* operator new(std::size_t Size) {
  ++Allocations;
  if (void* Block = std::malloc(Size == 0 ? 1 : Size)) return Block;
  throw std::bad_alloc();
}

void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
