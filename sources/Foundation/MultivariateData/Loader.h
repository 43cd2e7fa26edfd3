#pragma once
// Multivariate tables brought in from comma-separated text and kept in the
// project's metadata store (record layout: docs/formats/metadata-store.md,
// "Multivariate tables").
//
// A CSV text is read line by line: an optional header row names the columns,
// the first data row types them (a cell that looks like a number makes a
// float column, any other a text column), and every later line is one row
// keyed by its line number among the data lines. Cells are split at every
// comma (quotes are kept as text) and trimmed. A line with more cells than
// columns is skipped; a line with fewer gets the column's missing value in
// the columns it lacks, so every counted row has a cell in every column and
// its cells stay together when the table is stored and read back (which
// renumbers the rows in the text order of their keys: "10" before "2").
//
// Runs on the calling thread and takes no lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/MultivariateData/Dataset.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

namespace MVD {

// A CSV text read into columns, before it becomes a Dataset or a record.
struct CSVTable {
  std::vector<std::string> names;  // one per column ("" past the header)
  std::vector<int32_t> types;      // FLOAT_COLUMN or STRING_COLUMN
  // Per column, one cell per counted row in row order: the float cells of a
  // float column (kMissingFloat where none parsed) or the trimmed texts of a
  // text column. The other vector of a column stays empty.
  std::vector<std::vector<float>> floats;
  std::vector<std::vector<std::string>> texts;
  // The row number (data line, from 0) of each counted row, ascending.
  std::vector<uint32_t> rows;
  // Data lines read, skipped ones included.
  uint32_t lines = 0;
};

enum class CSVStatus {
  Ok,
  // The first data row has fewer than three cells.
  TooFewColumns,
  // A numeric cell lies outside its type's range.
  OutOfRange,
};

// Where a CSV text was refused: line (1-based, header included) and cell
// (1-based) of the number out of range, with its text.
struct CSVError {
  size_t line = 0;
  size_t cell = 0;
  std::string text;
};

// Reads the text. On a refusal the table is left empty.
CSVStatus ParseCSV(std::string_view text, bool hasHeader, CSVTable& table,
                   CSVError* error = nullptr);
// The table as columns of row keys ("0", "1", ...: the row numbers).
Dataset ToDataset(const CSVTable& table, const std::string& name);
// The stored record of ToDataset(table, name), written in one pass without
// building the columns' maps.
std::string EncodeCSVRecord(const CSVTable& table, const std::string& name);

// The stored record of a table: its values in the text order of their keys.
std::string EncodeRecord(const Dataset& data);
// A table read from record bytes, its rows renumbered "0", "1", ... in the
// stored order. A record that ends early, claims more values than its bytes
// hold, or whose type count differs from its column count throws
// std::runtime_error ("IO Error. Failed on ...") before anything is
// allocated for the claim.
Dataset DecodeRecord(std::string_view bytes);

class Loader {
 public:
  // Reads the CSV file, stores its table under "multivariateData::<name>"
  // (name: the file name without folder and last extension) and the row
  // count under "mvdCount", both in the current experiment and in one
  // batch. False, nothing written, when the file cannot be opened (a
  // warning), its first data row has fewer than three cells (a
  // notification), a number lies outside its type's range (a warning naming
  // the file, line and cell) or the store refuses the write.
  static bool IngestFromCSV(ProjectIO::DBAccessor db, const boost::filesystem::path& path,
                            bool hasHeader);
  // The table stored under "multivariateData::<name>" in the current
  // experiment; an empty table (no columns, no name) when there is none.
  // A damaged record throws as DecodeRecord does.
  static Dataset ReadDataset(ProjectIO::DBAccessor& db, const std::string& name);
  // The name a file's table is stored under.
  static std::string TableName(const boost::filesystem::path& path);
};

}  // namespace MVD
