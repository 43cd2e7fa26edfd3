#pragma once
// The bodies of the saved-view fuzz targets, shared with the unit tests that
// replay inputs through them. Each takes any bytes and must not crash.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// Reads the bytes as a card's binary form; a card that reads is written and
// read again, and must encode the same the second time.
void CardRecordBinaryOneInput(const uint8_t* data, size_t size);

// Parses the bytes as JSON and fills a card from it; the card's JSON form
// must fill a second card that gives the same JSON form again.
void CardRecordJsonOneInput(const uint8_t* data, size_t size);

// Builds a notebook database from the bytes (which tables exist, a row
// count, rows of the three tables with values of every SQLite type, then the
// picture "m" in "media") in a local data folder of the process's own, and
// imports it into a card database.
void NotebookImportOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz
