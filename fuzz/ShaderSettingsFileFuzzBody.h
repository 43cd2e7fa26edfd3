#pragma once
// The bodies of the fuzz targets of the shader settings file and of the
// cloud slide answer, shared with the unit test that replays their seeds.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// A whole shader settings file: decoded, and a decoded document encoded
// and read back.
void ShaderSettingsFileOneInput(const uint8_t* data, size_t size);
// A slide service answer body: parsed as JSON as the request layer does,
// checked (file name, Base64, PNG header), and the canvas of its size.
void SlideAnswerOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
