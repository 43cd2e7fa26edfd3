#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "Foundation/MultivariateData/Loader.h"
#include "FuzzBodies.h"

namespace VelmoraFuzz {

namespace {

template <class T>
bool Same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, float>) return std::memcmp(&a, &b, sizeof a) == 0;  // NaN too
  return a == b;
}

// Row k of `after` holds what the k-th row of `before` in key text order
// held: a store and reload renumbers the rows "0", "1", ... in that order.
template <class T>
bool SameRenumbered(const std::map<std::string, T>& before, const std::map<std::string, T>& after) {
  if (before.size() != after.size()) return false;
  size_t k = 0;
  for (const auto& [key, value] : before) {
    const auto at = after.find(std::to_string(k++));
    if (at == after.end() || !Same(at->second, value)) return false;
  }
  return true;
}

bool SameRowsRenumbered(const MVD::Dataset& before, const MVD::Dataset& after) {
  if (before.GetColumnCount() != after.GetColumnCount() || before.GetName() != after.GetName())
    return false;
  for (size_t c = 0; c < before.GetColumnCount(); ++c) {
    const MVD::Column* a = before.GetColumns()[c].get();
    const MVD::Column* b = after.GetColumns()[c].get();
    if (a->GetName() != b->GetName() || a->GetType() != b->GetType()) return false;
    if (!Same(a->GetMax(), b->GetMax()) || !Same(a->GetMin(), b->GetMin())) return false;
    if (const auto* f = dynamic_cast<const MVD::FloatColumn*>(a)) {
      if (!SameRenumbered(f->GetValues(), dynamic_cast<const MVD::FloatColumn*>(b)->GetValues()))
        return false;
    } else if (const auto* i = dynamic_cast<const MVD::IntColumn*>(a)) {
      if (!SameRenumbered(i->GetValues(), dynamic_cast<const MVD::IntColumn*>(b)->GetValues()))
        return false;
    } else if (const auto* s = dynamic_cast<const MVD::StringColumn*>(a)) {
      const auto* t = dynamic_cast<const MVD::StringColumn*>(b);
      if (!SameRenumbered(s->GetValues(), t->GetValues()) ||
          s->GetCategories() != t->GetCategories())
        return false;
    }
  }
  return true;
}

}  // namespace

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
  const MVD::Dataset columns = MVD::ToDataset(table, "t");
  const std::string record = MVD::EncodeCSVRecord(table, "t");
  if (record != MVD::EncodeRecord(columns)) std::abort();
  if (!SameRowsRenumbered(columns, MVD::DecodeRecord(record))) std::abort();
}

void MVDTableRecordOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MVD::Dataset table;
  try {
    table = MVD::DecodeRecord(bytes);
  } catch (const std::runtime_error&) {
    return;
  }
  // What was decoded is stored and read back whole (categories of numeric
  // columns are read past, and bytes after the last column are no part of
  // the record, so the bytes themselves may differ).
  if (!SameRowsRenumbered(table, MVD::DecodeRecord(MVD::EncodeRecord(table)))) std::abort();
}

}  // namespace VelmoraFuzz
