#pragma once
// Multivariate tables: typed columns of values keyed by row-key text, the
// data behind a scatter plot (see Visualization.h). Copies of a Dataset share
// their column objects, so a row added through one copy is seen by all.
// Engine thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace MVD {

// The source of a scatter plot; one byte in the shared world state.
enum DataSource : int {
  NONE = 0,
  ANNOTATION = 1,       // the imported table
  MASK_STATISTICS = 2,  // rows built from the project's masks
  MASK_ANNOTATION = 3,  // the imported table, mapped onto mask ids
};

enum ColumnType : int32_t { FLOAT_COLUMN = 0, INT_COLUMN = 1, STRING_COLUMN = 2 };

// A value that did not parse is kept as the type's lowest value, far
// outside the 0..1 range of a plot axis.
constexpr float kMissingFloat = -3.4028235e38f;
constexpr int32_t kMissingInt = -2147483647 - 1;

// Reads and writes the stored table record (Loader.cpp).
class RecordCodec;

class Column {
 public:
  virtual ~Column() = default;
  std::string GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  virtual int32_t GetType() const = 0;
  // The value of row `key` as an integer (a float truncated toward zero, a
  // text converted as a decimal number). Throws std::out_of_range "Value not
  // found" for an absent row, and what std::stoi throws for a text that is
  // no number.
  virtual int32_t GetValueAsInt(const std::string& key) const = 0;
  // Parses `text` and stores it under `key`, replacing an earlier value.
  virtual void SetValue(const std::string& key, const std::string& text) = 0;
  // The largest and smallest valid value (0 for an empty column).
  float GetMax() const { return HasValues() ? m_max : 0.0f; }
  float GetMin() const { return HasValues() ? m_min : 0.0f; }
  // The row keys in ascending text order, with the number that places each
  // on a plot axis (a text's number is its rank among the categories).
  virtual std::vector<std::pair<std::string, float>> GetNumbers() const = 0;
  // The value of row `key` as text ("" when absent).
  virtual std::string GetText(const std::string& key) const = 0;
  virtual void Clear() = 0;

 protected:
  friend class RecordCodec;
  virtual bool HasValues() const = 0;
  std::string m_name;
  float m_max = -3.4028235e38f;
  float m_min = 3.4028235e38f;
};

class FloatColumn : public Column {
 public:
  FloatColumn() = default;
  explicit FloatColumn(const std::string& name) { m_name = name; }
  int32_t GetType() const override { return FLOAT_COLUMN; }
  int32_t GetValueAsInt(const std::string& key) const override;
  // Decimal numbers with an optional exponent ("12", "-0.5", ".5", "1e5");
  // anything else (a text ending in its decimal point too) is stored as
  // missing. A number outside the float range throws std::out_of_range
  // "stof argument out of range". Read without regard to the locale.
  void SetValue(const std::string& key, const std::string& text) override;
  std::vector<std::pair<std::string, float>> GetNumbers() const override;
  // As a stream writes it by default (six significant digits), always with
  // a decimal point, whatever the locale.
  std::string GetText(const std::string& key) const override;
  void Clear() override;
  const std::map<std::string, float>& GetValues() const { return m_values; }

 private:
  friend class RecordCodec;
  bool HasValues() const override { return !m_values.empty(); }
  std::map<std::string, float> m_values;
};

class IntColumn : public Column {
 public:
  int32_t GetType() const override { return INT_COLUMN; }
  int32_t GetValueAsInt(const std::string& key) const override;
  // Decimal integers; anything else is stored as missing. A number outside
  // the int32 range throws std::out_of_range "stoi argument out of range".
  void SetValue(const std::string& key, const std::string& text) override;
  std::vector<std::pair<std::string, float>> GetNumbers() const override;
  std::string GetText(const std::string& key) const override;
  void Clear() override;
  const std::map<std::string, int32_t>& GetValues() const { return m_values; }

 private:
  friend class RecordCodec;
  bool HasValues() const override { return !m_values.empty(); }
  std::map<std::string, int32_t> m_values;
};

class StringColumn : public Column {
 public:
  int32_t GetType() const override { return STRING_COLUMN; }
  int32_t GetValueAsInt(const std::string& key) const override;
  void SetValue(const std::string& key, const std::string& text) override;
  std::vector<std::pair<std::string, float>> GetNumbers() const override;
  std::string GetText(const std::string& key) const override;
  void Clear() override;
  const std::map<std::string, int32_t>& GetCategories() const { return m_categories; }
  const std::map<std::string, std::string>& GetValues() const { return m_values; }

 private:
  friend class RecordCodec;
  bool HasValues() const override { return !m_values.empty(); }
  std::map<std::string, std::string> m_values;
  // Each distinct text with its number of occurrences minus 1.
  std::map<std::string, int32_t> m_categories;
};

class Dataset {
 public:
  Dataset() = default;
  Dataset(const std::string& name, const std::vector<std::shared_ptr<Column>>& columns);

  const std::string& GetName() const { return m_name; }
  const std::vector<std::shared_ptr<Column>>& GetColumns() const { return m_columns; }
  const std::vector<int32_t>& GetTypes() const { return m_types; }
  size_t GetColumnCount() const { return m_columns.size(); }
  // Cell i into column i, replacing the row's earlier cells; cells past the
  // last column are ignored.
  void AddRow(const std::string& key, const std::vector<std::string>& cells);
  bool IsModified() const { return m_modified; }
  void SetModified(bool modified) { m_modified = modified; }

 private:
  std::vector<std::shared_ptr<Column>> m_columns;
  std::vector<int32_t> m_types;
  std::string m_name;
  bool m_modified = false;
};

}  // namespace MVD
