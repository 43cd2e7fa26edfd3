#pragma once
// The window text a medical reader gives for a window of stored values
// (0 .. maximum): "low high", each end as ln(e^-4 + (1 - e^-4) v / maximum),
// computed in single precision step by step and printed with "%f" in the C
// locale's form, whatever locale the process runs in.

#include <cmath>
#include <cstdint>
#include <string>

#include "SBFramework/SBNumberText.h"

inline std::string LogMappedWindowText(int64_t low, int64_t high, int64_t maximum) {
  auto mapped = [maximum](int64_t value) {
    const float x = static_cast<float>(value) * (1.0f / static_cast<float>(maximum));
    const float scaled = x * 0.9816843611112658f;
    const float shifted = scaled + 0.01831563888873418f;
    return std::log(shifted);
  };
  char text[64];
  SB::FormatNumbers(text, sizeof text, "%f %f", static_cast<double>(mapped(low)),
                    static_cast<double>(mapped(high)));
  return text;
}
