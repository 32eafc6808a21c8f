#pragma once
// Counts every operator new of the benchmark program, which this replaces, so
// a benchmark can show that the path it times allocates nothing.

#include <cstdint>

// Allocations made so far by any thread of the program.
std::uint64_t AllocationCount();
