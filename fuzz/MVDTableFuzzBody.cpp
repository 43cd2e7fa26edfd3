#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Foundation/MultivariateData/Loader.h"
#include "FuzzBodies.h"

namespace VelmoraFuzz {

void MVDTableCSVOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const bool header = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  MVD::CSVTable table;
  if (MVD::ParseCSV(text, header, table) != MVD::CSVStatus::Ok) {
    if (!table.types.empty() || !table.rows.empty()) std::abort();  // a refusal keeps nothing
    return;
  }
  // Every counted row has a cell in every column.
  for (size_t c = 0; c < table.types.size(); ++c) {
    const size_t cells =
        table.types[c] == MVD::FLOAT_COLUMN ? table.floats[c].size() : table.texts[c].size();
    if (cells != table.rows.size()) std::abort();
  }
  const std::string record = MVD::EncodeCSVRecord(table, "t");
  if (record != MVD::EncodeRecord(MVD::ToDataset(table, "t"))) std::abort();
  if (MVD::EncodeRecord(MVD::DecodeRecord(record)) != record) std::abort();
}

void MVDTableRecordOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MVD::Dataset table;
  try {
    table = MVD::DecodeRecord(bytes);
  } catch (const std::runtime_error&) {
    return;
  }
  // Categories of numeric columns are read past, and the bytes after the
  // last column are not part of the record: compare what was decoded.
  const std::string again = MVD::EncodeRecord(table);
  if (MVD::EncodeRecord(MVD::DecodeRecord(again)) != again) std::abort();
}

}  // namespace VelmoraFuzz
