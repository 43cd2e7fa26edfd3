/*
 * Repacks an ARGB colour as RGBA hex text, 0xFF102030 becoming "102030ff", and exports a constant
 * build number for C callers.
 */
#include "Application/AppUtils.h"

#include <cstdint>
#include <cstdio>

std::string argbInt2rgbaHexStr(int argb) {
  const auto value = static_cast<uint32_t>(argb);
  char text[9];
  std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                value & 0xFF, (value >> 24) & 0xFF);
  return text;
}

extern "C" __attribute__((visibility("default"))) int GetBuildNumber() { return -1; }
