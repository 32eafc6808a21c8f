#pragma once

#include <cstddef>

// Allocations made so far by the calling thread through operator new, which
// this test program replaces to count them.
std::size_t ThreadAllocationCount();
