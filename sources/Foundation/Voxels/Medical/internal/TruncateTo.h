#pragma once
// Truncation toward zero to an integer type, defined for every double: a
// value out of range, or NaN, gives the type's smallest value (what the
// processor's own conversion gives).

#include <limits>

template <typename I>
I TruncateTo(double value) {
  if (!(value >= static_cast<double>(std::numeric_limits<I>::min()) &&
        value < -static_cast<double>(std::numeric_limits<I>::min()))) {
    return std::numeric_limits<I>::min();
  }
  return static_cast<I>(value);
}
