#pragma once
// The DCMTK side of the series reader: registering DCMTK's JPEG decoders and
// writing a decompressed copy of a JPEG-compressed DICOM file. Kept apart so
// that no DCMTK header reaches the reader's public header.

#include <string>

namespace DcmtkDecompress {

// Registers DCMTK's JPEG decoders with its default settings, once per
// process; further calls do nothing while they are registered.
void RegisterCodecs();
// Deregisters them; nothing may be decoding.
void CleanupCodecs();

// Loads `source`, converts it to explicit VR little endian and saves the
// result at `target` (undefined-length sequences and items, recalculated
// group lengths, padding unchanged). Empty on success, else what went wrong.
std::string DecompressToFile(const std::string& source, const std::string& target);

}  // namespace DcmtkDecompress
