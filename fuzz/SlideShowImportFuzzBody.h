#pragma once
// The body of the slide-show import fuzz target, shared with the unit test
// that replays its seeds.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// The bytes as a slide-show archive (".vlSlides" from colleagues) through
// the supplemental library's import, into an emptied program-data folder.
// Whatever the archive holds, nothing may be created outside the new show's
// folder, and an archive that is refused leaves no folder and no entry
// behind.
void SlideShowImportOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
