/*
 * Turns comma-separated text into a stored binary record and reads such records back into a
 * Dataset. On import, ParseCSV fills a column-wise CSVTable, EncodeCSVRecord turns that into
 * bytes, and IngestFromCSV stores them together with the row count; ReadDataset fetches the bytes
 * and DecodeRecord rebuilds the columns. The record layout is spelled out in EncodeCSVRecord, in
 * EncodeRecord with RecordCodec::Write, and in DecodeRecord with RecordCodec::Read, so a change to
 * one needs the same change in the others. Row keys are not part of the record: values are written
 * in the text order of their keys and numbered afresh on reading.
 */
#include "Foundation/MultivariateData/Loader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>

#include "Foundation/MultivariateData/internal/CellText.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace MVD {

namespace {

// The same starting range as a Column's, so a column without valid values gets the same range
// bytes whether it is written from a CSVTable or from a Dataset.
constexpr float kInitialMax = -3.4028235e38f;
constexpr float kInitialMin = 3.4028235e38f;
constexpr const char* kRecordPrefix = "multivariateData::";

// Calls visit(piece) for every comma-separated piece of the line, empty
// pieces kept.
template <class Visit>
void SplitAtCommas(std::string_view line, Visit&& visit) {
  // The piece after the last comma is visited even when empty: "a,,b," gives "a", "", "b" and "",
  // and an empty line gives one empty piece.
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      visit(line.substr(start));
      return;
    }
    visit(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// Must agree with SplitAtCommas, since ParseCSV uses this count to keep its column index in
// bounds: "a,,b," has three commas and four pieces.
size_t CountPieces(std::string_view line) {
  return static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

// The row numbers 0 .. count-1 in the byte-wise order of their decimal
// texts ("0", "1", "10", "11", "2", ...), without sorting.
template <class Visit>
void VisitInKeyOrder(uint32_t count, Visit&& visit) {
  // Walks the numbers as a tree of decimal prefixes: first down to ten times the current number,
  // else on to the next sibling, climbing while there is none. With count 12, 1 leads to 10, 10 to
  // 11, and 11 climbs back to 1 and moves on to 2. Zero is visited apart, because ten times zero
  // leads nowhere.
  if (count == 0) return;
  visit(0u);
  uint64_t current = 1;
  for (uint32_t emitted = 1; emitted < count; ++emitted) {
    visit(static_cast<uint32_t>(current));
    // The product needs 64 bits: for counts near the top of uint32_t it would wrap in 32 and send
    // the walk to a wrong number.
    if (current * 10 < count) {
      current *= 10;
    } else {
      while (current % 10 == 9 || current + 1 >= count) current /= 10;
      ++current;
    }
  }
}

// ---- Record bytes ----

class ByteWriter {
 public:
  explicit ByteWriter(size_t reserve) { m_bytes.reserve(reserve); }
  void Int(int32_t value) { Raw(&value, sizeof value); }
  void Float(float value) { Raw(&value, sizeof value); }
  void Text(std::string_view text) {
    Int(Count(text.size()));
    m_bytes.append(text.data(), text.size());
  }
  static int32_t Count(size_t count) {
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw std::runtime_error("IO Error. Failed on WriteInt: a count does not fit an Int");
    return static_cast<int32_t>(count);
  }
  std::string Take() { return std::move(m_bytes); }

 private:
  // Values go out as their bytes in memory, in the host's byte order and without tags or padding,
  // so a reader has to ask for the same types in the same order.
  void Raw(const void* data, size_t size) { m_bytes.append(static_cast<const char*>(data), size); }
  std::string m_bytes;
};

class ByteReader {
 public:
  // Keeps only a view, so the record bytes must outlive the reader.
  explicit ByteReader(std::string_view bytes) : m_bytes(bytes) {}
  int32_t Int() {
    int32_t value;
    Raw(&value, sizeof value, "ReadInt");
    return value;
  }
  float Float() {
    float value;
    Raw(&value, sizeof value, "ReadFloat");
    return value;
  }
  std::string Text() {
    const int32_t size = Int();
    // The sign is tested before the cast, which would turn a negative length into a huge one. The
    // check also keeps m_at from passing the end, which Left() relies on for its subtraction.
    if (size < 0 || static_cast<size_t>(size) > Left()) Fail("ReadString");
    std::string text(m_bytes.substr(m_at, static_cast<size_t>(size)));
    m_at += static_cast<size_t>(size);
    return text;
  }
  // A count of elements of at least minSize bytes each, checked against the
  // bytes left before the caller allocates anything for it.
  int32_t Count(size_t minSize) {
    const int32_t count = Int();
    // Dividing the bytes left avoids a product that could overflow: with 20 bytes left and a
    // minSize of 4, a count of 5 passes and 6 fails.
    if (count < 0 || static_cast<size_t>(count) > Left() / minSize) Fail("ReadCount");
    return count;
  }

 private:
  size_t Left() const { return m_bytes.size() - m_at; }
  void Raw(void* out, size_t size, const char* operation) {
    if (Left() < size) Fail(operation);
    std::memcpy(out, m_bytes.data() + m_at, size);
    m_at += size;
  }
  [[noreturn]] void Fail(const char* operation) const {
    throw std::runtime_error(std::string("IO Error. Failed on ") + operation +
                             " of a multivariate table record at byte " + std::to_string(m_at));
  }
  std::string_view m_bytes;
  size_t m_at = 0;
};

}  // namespace

// Reaches the columns' maps and raw range for the record and the CSV table.
class RecordCodec {
 public:
  // Writes one column block: name, value count, values, maximum, minimum, category count, then
  // each category with its count. The values follow the map's order, and their keys are dropped.
  static void Write(ByteWriter& out, const Column& column) {
    out.Text(column.m_name);
    if (const auto* f = dynamic_cast<const FloatColumn*>(&column)) {
      out.Int(ByteWriter::Count(f->m_values.size()));
      for (const auto& [key, value] : f->m_values) out.Float(value);
    } else if (const auto* i = dynamic_cast<const IntColumn*>(&column)) {
      out.Int(ByteWriter::Count(i->m_values.size()));
      for (const auto& [key, value] : i->m_values) out.Int(value);
    } else if (const auto* s = dynamic_cast<const StringColumn*>(&column)) {
      out.Int(ByteWriter::Count(s->m_values.size()));
      for (const auto& [key, value] : s->m_values) out.Text(value);
    } else {
      // Any other kind of column is written without values, which keeps the block complete for
      // Read.
      out.Int(0);
    }
    out.Float(column.m_max);
    out.Float(column.m_min);
    const auto* s = dynamic_cast<const StringColumn*>(&column);
    // Numeric columns write a zero here, so each block has the same shape and Read can take this
    // count without looking at the type.
    out.Int(s ? ByteWriter::Count(s->m_categories.size()) : 0);
    if (s) {
      for (const auto& [text, count] : s->m_categories) {
        out.Text(text);
        out.Int(count);
      }
    }
  }

  // Value k gets the key Key(k) in every column, so cells that shared a position in the record
  // share a row again. The range is taken from the record, not worked out anew.
  static std::shared_ptr<Column> Read(ByteReader& in, int32_t type) {
    std::string name = in.Text();
    std::shared_ptr<Column> column;
    if (type == FLOAT_COLUMN) {
      auto f = std::make_shared<FloatColumn>();
      const int32_t n = in.Count(sizeof(float));
      for (int32_t k = 0; k < n; ++k)
        f->m_values.emplace_hint(f->m_values.end(), Key(k), in.Float());
      column = f;
    } else if (type == INT_COLUMN) {
      auto i = std::make_shared<IntColumn>();
      const int32_t n = in.Count(sizeof(int32_t));
      for (int32_t k = 0; k < n; ++k) i->m_values.emplace(Key(k), in.Int());
      column = i;
    } else {
      // Any type number other than float or integer is read as text.
      auto s = std::make_shared<StringColumn>();
      // Even an empty text takes up its four-byte length, the smallest element Count has to allow
      // for.
      const int32_t n = in.Count(sizeof(int32_t));
      for (int32_t k = 0; k < n; ++k) s->m_values.emplace(Key(k), in.Text());
      column = s;
    }
    column->m_name = std::move(name);
    column->m_max = in.Float();
    column->m_min = in.Float();
    const int32_t categories = in.Count(2 * sizeof(int32_t));
    auto* s = dynamic_cast<StringColumn*>(column.get());
    for (int32_t k = 0; k < categories; ++k) {
      std::string text = in.Text();
      const int32_t count = in.Int();
      // Numeric columns have no categories; a record that lists some for
      // one is read past them.
      if (s) s->m_categories.insert_or_assign(std::move(text), count);
    }
    return column;
  }

  // Float cells are already parsed and go straight into the map, so the range is kept up here;
  // texts go through SetValue, which also builds the categories. Keys are the data line numbers,
  // so a skipped line leaves a gap: rows {0, 2} become "0" and "2".
  static Dataset FromCSV(const CSVTable& table, const std::string& name) {
    std::vector<std::string> keys;
    keys.reserve(table.rows.size());
    for (uint32_t row : table.rows) keys.push_back(std::to_string(row));
    std::vector<std::shared_ptr<Column>> columns;
    for (size_t c = 0; c < table.types.size(); ++c) {
      std::shared_ptr<Column> column;
      if (table.types[c] == FLOAT_COLUMN) {
        auto f = std::make_shared<FloatColumn>();
        for (size_t r = 0; r < keys.size(); ++r) {
          const float value = table.floats[c][r];
          f->m_values[keys[r]] = value;
          if (value != kMissingFloat) {
            f->m_max = std::max(f->m_max, value);
            f->m_min = std::min(f->m_min, value);
          }
        }
        column = f;
      } else {
        auto s = std::make_shared<StringColumn>();
        for (size_t r = 0; r < keys.size(); ++r) s->SetValue(keys[r], table.texts[c][r]);
        column = s;
      }
      column->m_name = table.names[c];
      columns.push_back(column);
    }
    return Dataset(name, columns);
  }

  static std::string Key(int32_t k) { return std::to_string(k); }
};

// ---- CSV ----

CSVStatus ParseCSV(std::string_view text, bool hasHeader, CSVTable& table, CSVError* error) {
  table = CSVTable();
  size_t lineStart = 0;
  size_t lineNumber = 0;  // 1-based number of the line last taken
  // The next line (split at line feeds, empty pieces kept); false past the
  // last one.
  bool done = false;
  auto nextLine = [&](std::string_view& line) {
    if (done) return false;
    // A line feed at the end of the text is followed by one more, empty line: "1,2,3\n" has two
    // data lines, the second counted as a row of missing cells.
    const size_t feed = text.find('\n', lineStart);
    if (feed == std::string_view::npos) {
      line = text.substr(lineStart);
      done = true;
    } else {
      line = text.substr(lineStart, feed - lineStart);
      lineStart = feed + 1;
    }
    ++lineNumber;
    return true;
  };

  std::string_view line;
  std::vector<std::string> header;
  if (hasHeader && nextLine(line)) {
    SplitAtCommas(line, [&](std::string_view piece) { header.emplace_back(Cell::Trim(piece)); });
  }
  // Without a header, an empty text still yields one empty line and ends as TooFewColumns below.
  if (!nextLine(line)) return CSVStatus::Ok;  // a header alone: a table without columns

  // The first data row types the columns.
  const size_t columns = CountPieces(line);
  if (columns < 3) return CSVStatus::TooFewColumns;
  table.types.reserve(columns);
  SplitAtCommas(line, [&](std::string_view piece) {
    // Every integer text is also float-typed, so a CSV column is never an
    // integer column.
    table.types.push_back(Cell::IsFloatTyped(Cell::Trim(piece)) ? FLOAT_COLUMN : STRING_COLUMN);
  });
  // The first data row sets the width: surplus header names are dropped and absent ones become "".
  for (size_t c = 0; c < columns; ++c) table.names.push_back(c < header.size() ? header[c] : "");
  table.floats.resize(columns);
  table.texts.resize(columns);
  // Rows are about as long as the first: reserve from the text size.
  const size_t expected = text.size() / std::max<size_t>(line.size() + 1, 1) + 1;
  for (size_t c = 0; c < columns; ++c) {
    if (table.types[c] == FLOAT_COLUMN) table.floats[c].reserve(expected);
  }
  table.rows.reserve(expected);

  uint32_t rowNumber = 0;
  // The line that typed the columns is still in `line` and is read here as row 0, hence the test
  // at the end of the loop.
  do {
    const std::string_view row = Cell::Trim(line);
    // Keeps c below columns in the visitor, which indexes types, floats and texts without a check
    // of its own.
    if (CountPieces(row) <= columns) {
      size_t c = 0;
      bool failed = false;
      SplitAtCommas(row, [&](std::string_view piece) {
        // SplitAtCommas cannot be stopped early, so the pieces after a failure are passed over and
        // the error keeps naming the first bad cell.
        if (failed) return;
        const std::string_view cell = Cell::Trim(piece);
        if (table.types[c] == FLOAT_COLUMN) {
          float value = kMissingFloat;
          // Only a cell that is written as a number but does not convert refuses the table; one
          // that is no number, such as "n/a", keeps kMissingFloat.
          if (Cell::IsDecimal(cell) && !Cell::ToFloat(cell, value)) {
            if (error) *error = CSVError{lineNumber, c + 1, std::string(cell)};
            failed = true;
            return;
          }
          table.floats[c].push_back(value);
        } else {
          table.texts[c].emplace_back(cell);
        }
        ++c;
      });
      if (failed) {
        // The columns left of the bad cell are already one cell longer than the others, so the
        // half-read table is dropped whole.
        table = CSVTable();
        return CSVStatus::OutOfRange;
      }
      // With columns float, text, float, the row "7" is stored as 7, "" and kMissingFloat. This
      // keeps all columns as long as table.rows.
      for (; c < columns; ++c) {
        if (table.types[c] == FLOAT_COLUMN) {
          table.floats[c].push_back(kMissingFloat);
        } else {
          table.texts[c].emplace_back();
        }
      }
      table.rows.push_back(rowNumber);
    }
    // Advances for skipped lines too, so row numbers stay data line numbers.
    ++rowNumber;
  } while (nextLine(line));
  table.lines = rowNumber;
  return CSVStatus::Ok;
}

Dataset ToDataset(const CSVTable& table, const std::string& name) {
  return RecordCodec::FromCSV(table, name);
}

std::string EncodeCSVRecord(const CSVTable& table, const std::string& name) {
  const size_t columns = table.types.size();
  // ordinal[line]: the counted row of that data line, or -1 for a skipped one.
  std::vector<int32_t> ordinal(table.lines, -1);
  // Keys are line numbers, so the walk covers all lines and drops the skipped ones. With three
  // lines and rows {0, 2}, ordinal is {0, -1, 1} and order becomes {0, 1}.
  for (size_t r = 0; r < table.rows.size(); ++r) ordinal[table.rows[r]] = static_cast<int32_t>(r);
  std::vector<uint32_t> order;
  order.reserve(table.rows.size());
  VisitInKeyOrder(table.lines, [&](uint32_t line) {
    if (ordinal[line] >= 0) order.push_back(static_cast<uint32_t>(ordinal[line]));
  });

  // Only an estimate to save regrowth, with four bytes for each cell; longer texts make the buffer
  // grow.
  ByteWriter out(64 + columns * (32 + table.rows.size() * sizeof(float)));
  out.Int(ByteWriter::Count(columns));
  out.Text(name);
  // The column count appears a second time as the length of the type list; DecodeRecord refuses a
  // record in which the two differ.
  out.Int(ByteWriter::Count(columns));
  for (int32_t type : table.types) out.Int(type);
  const int32_t n = ByteWriter::Count(order.size());
  for (size_t c = 0; c < columns; ++c) {
    out.Text(table.names[c]);
    out.Int(n);
    float max = kInitialMax;
    float min = kInitialMin;
    if (table.types[c] == FLOAT_COLUMN) {
      const std::vector<float>& cells = table.floats[c];
      for (uint32_t r : order) out.Float(cells[r]);
      for (float value : cells) {
        // The missing marker is the lowest float and would otherwise always win as the minimum.
        if (value == kMissingFloat) continue;
        max = std::max(max, value);
        min = std::min(min, value);
      }
      out.Float(max);
      out.Float(min);
      out.Int(0);
    } else {
      const std::vector<std::string>& cells = table.texts[c];
      // The keys are views into the table's own texts, which stay unchanged here. They sort like
      // std::string, so the categories come out in the order of StringColumn's map.
      std::map<std::string_view, int32_t> categories;
      for (uint32_t r : order) {
        out.Text(cells[r]);
        const auto [it, added] = categories.emplace(cells[r], 0);
        if (!added) ++it->second;
      }
      // Without rows the range stays inverted, as in a StringColumn that never received a value.
      if (!order.empty()) {
        max = static_cast<float>(categories.size()) - 1.0f;
        min = 0.0f;
      }
      out.Float(max);
      out.Float(min);
      out.Int(ByteWriter::Count(categories.size()));
      for (const auto& [category, count] : categories) {
        out.Text(category);
        out.Int(count);
      }
    }
  }
  return out.Take();
}

// ---- Records ----

std::string EncodeRecord(const Dataset& data) {
  ByteWriter out(256);
  const auto& columns = data.GetColumns();
  out.Int(ByteWriter::Count(columns.size()));
  out.Text(data.GetName());
  out.Int(ByteWriter::Count(data.GetTypes().size()));
  for (int32_t type : data.GetTypes()) out.Int(type);
  for (const auto& column : columns) {
    if (column) {
      RecordCodec::Write(out, *column);
    } else {
      // Matches the STRING_COLUMN that the Dataset constructor lists for a null column, so types
      // and blocks stay in step.
      StringColumn empty;
      RecordCodec::Write(out, empty);
    }
  }
  return out.Take();
}

Dataset DecodeRecord(std::string_view bytes) {
  ByteReader in(bytes);
  // The smallest column block: empty name (4), no values (4), range (8), no
  // categories (4).
  constexpr size_t kMinColumnBytes = 20;
  const int32_t count = in.Count(kMinColumnBytes);
  std::string name = in.Text();
  const int32_t typeCount = in.Count(sizeof(int32_t));
  if (typeCount != count) {
    throw std::runtime_error("IO Error. Failed on ReadInt: a multivariate table record lists " +
                             std::to_string(typeCount) + " types for " + std::to_string(count) +
                             " columns");
  }
  // Sized only now that the count has been checked against the bytes left and against the column
  // count.
  std::vector<int32_t> types(static_cast<size_t>(typeCount));
  for (int32_t& type : types) type = in.Int();
  std::vector<std::shared_ptr<Column>> columns;
  columns.reserve(types.size());
  for (int32_t type : types) columns.push_back(RecordCodec::Read(in, type));
  // The constructor derives the types from the columns built, so an unknown type number in the
  // record becomes STRING_COLUMN.
  return Dataset(name, columns);
}

// ---- Loader ----

std::string Loader::TableName(const boost::filesystem::path& path) {
  // Only the last extension goes: "a/cells.v2.csv" gives "cells.v2". Files of the same name in
  // different folders therefore share one key.
  return path.filename().stem().string();
}

bool Loader::IngestFromCSV(ProjectIO::DBAccessor db, const boost::filesystem::path& path,
                           bool hasHeader) {
  SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!file.Valid()) {
    Print(LOG_WARNING,
          "Path provided to MVD::Loader::IngestFromCSV could not be used to open file.");
    Print(LOG_WARNING, "File:%s\nline:%d\n", __FILE__, __LINE__);
    return false;
  }
  std::string text(file.GetSize(), '\0');
  size_t read = 0;
  // An empty file skips the read and is left to ParseCSV. A short read is refused, since the zero
  // bytes left in the buffer would be parsed as cells.
  if (!text.empty() && (!file.Read(text.data(), text.size(), &read) || read != text.size())) {
    Print(LOG_WARNING, "The table %s was not imported: only %zu of its %zu bytes could be read.",
          path.string().c_str(), read, text.size());
    return false;
  }
  file.Close();

  CSVTable table;
  CSVError error;
  switch (ParseCSV(text, hasHeader, table, &error)) {
    case CSVStatus::Ok: break;
    case CSVStatus::TooFewColumns:
      NotificationMessage("CSV must contain at least 3 columns, delimited by commas.");
      return false;
    case CSVStatus::OutOfRange:
      Print(LOG_WARNING,
            "The table %s was not imported: the number \"%s\" on line %zu, cell %zu, lies outside "
            "the range of its column.",
            path.string().c_str(), error.text.c_str(), error.line, error.cell);
      return false;
  }

  const std::string name = TableName(path);
  const ProjectIO::ComposedKey recordKey = db.ScopedKey((kRecordPrefix + name).c_str());
  // This key holds no table name, so imports into the same experiment share a single count.
  const ProjectIO::ComposedKey countKey = db.ScopedKey("mvdCount");
  if (!recordKey.Ok() || !countKey.Ok()) {
    Print(LOG_WARNING, "The table %s was not imported: its name is too long for a key.",
          path.string().c_str());
    return false;
  }
  const int32_t rows = static_cast<int32_t>(table.rows.size());
  char countBytes[sizeof rows];
  // The same four bytes ByteWriter::Int would write; skipped lines are not in the count.
  std::memcpy(countBytes, &rows, sizeof rows);
  std::string record = EncodeCSVRecord(table, name);
  // Frees the parsed cells, so they are not held beside the record while it is being stored.
  table = CSVTable();
  // The table and its row count go in together, or neither.
  return db.ApplyChanges(
      {{std::string(recordKey.View()), std::move(record), false},
       {std::string(countKey.View()), std::string(countBytes, sizeof rows), false}});
}

Dataset Loader::ReadDataset(ProjectIO::DBAccessor& db, const std::string& name) {
  const ProjectIO::ComposedKey key = db.ScopedKey((kRecordPrefix + name).c_str());
  std::string bytes;
  // A name too long for a key and a table that is not stored look the same to the caller: a
  // Dataset without columns.
  if (!key.Ok() || !db.GetValue(key.c_str(), bytes)) return Dataset();
  return DecodeRecord(bytes);
}

}  // namespace MVD
