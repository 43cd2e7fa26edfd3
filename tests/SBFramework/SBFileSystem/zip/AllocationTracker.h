#pragma once
// Records the largest single heap request made while a tracker is alive, so
// tests can show that a damaged size or count in a file allocates nothing
// large. The test program that links AllocationTracker.cpp gets replaced
// global operator new / delete.

#include <cstddef>

namespace VelmoraTest {

class LargestAllocation {
 public:
  LargestAllocation();
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;

  // The largest request seen since construction.
  size_t Bytes() const;
};

}  // namespace VelmoraTest
