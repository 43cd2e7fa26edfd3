#pragma once
// The classroom file list fuzz body (ClassroomFileListFuzzBody.cpp).
#include <cstddef>
#include <cstdint>

void ClassroomFileListFuzzBody(const uint8_t* data, size_t size);
