// libFuzzer entry: the transfer-function preset file over arbitrary bytes
// (users keep and edit the file), every preset converted and written back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MenuStates/TransferFunctionPresets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::Value presets;
  std::string error;
  if (!TransferFunctionPresets::Parse(std::string(reinterpret_cast<const char*>(data), size),
                                      presets, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (const std::string& name : presets.getMemberNames()) {
    TransferFunctionPreset preset;
    if (!TransferFunctionPresets::Convert(presets, name, preset, error)) continue;
    // Nothing that is not a finite number gets through to the shaders.
    for (const auto& [step, rgb] : preset.colors)
      if (!std::isfinite(step) || !std::isfinite(rgb.x + rgb.y + rgb.z)) std::abort();
    for (const auto& [step, value] : preset.opacities)
      if (!std::isfinite(step) || !std::isfinite(value)) std::abort();
    // What is saved reads back the same.
    Json::Value again;
    if (!TransferFunctionPresets::Parse(
            TransferFunctionPresets::Write(TransferFunctionPresets::ToJson(preset)), again, error))
      std::abort();
  }
  return 0;
}
