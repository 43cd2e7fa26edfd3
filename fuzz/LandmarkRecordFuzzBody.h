#pragma once
// The landmark record readers over arbitrary bytes (kind 0 point records,
// kind 1 patch records): a record that reads must write back to bytes that
// read as the same record, and the writer's bytes must read again. Aborts on
// a broken rule; answers 0 otherwise.
#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {
int LandmarkRecordOneInput(int kind, const uint8_t* data, size_t size);
}
