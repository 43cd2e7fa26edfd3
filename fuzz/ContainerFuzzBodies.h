#pragma once
// The bodies of the fuzz targets over the microscopy container readers whose
// parsers are ours (CZI, LIF), shared with the unit tests that replay the
// seeds and the inputs kept in fuzz/regressions/.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// Opens the bytes as a CZI file and reads a few planes of every channel.
void CZIReaderOneInput(const uint8_t* data, size_t size);

// Opens the bytes as a LIF file and reads a few planes.
void LIFReaderOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
