#pragma once
// The landmark CSV reader over arbitrary bytes: the line splitter, the field
// tokenizer and the row reader. Lines joined back give the text less its
// unquoted line ends; a line without a doubled quote gives Boost's escaped
// list fields; a table that reads has consecutive ids, and its patches are
// whole grids or empty. Aborts on a broken rule; answers 0.
#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {
int LandmarkCSVOneInput(const uint8_t* data, size_t size);
}
