#pragma once
// The bodies of the presentation and learning-module fuzz targets, shared
// with the unit tests that replay their kept inputs.
#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {
// The first byte picks the format version (0 to 6), the rest is a clear
// presentation body read in that version's form. Must never crash, hang or
// allocate more than the input can hold; a read either succeeds or throws
// std::runtime_error.
void PresentationBodyOneInput(const uint8_t* data, size_t size);
// The bytes as a ".vla" file: one learning-module record.
void LearningModuleOneInput(const uint8_t* data, size_t size);
}  // namespace VelmoraFuzz
