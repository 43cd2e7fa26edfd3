/*
 * Parses table cells that arrive as text and gives them back as integers, plot numbers or text.
 * Dataset::AddRow hands each cell to the column at the same index, whose SetValue converts it by
 * the column's type, files it under the row key and updates the range behind GetMax and GetMin.
 * The values sit in a std::map, so walks over a column run in the byte order of the key texts,
 * "10" before "2".
 */
#include "Foundation/MultivariateData/Dataset.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "Foundation/MultivariateData/internal/CellText.h"

namespace MVD {

namespace {

[[noreturn]] void NotFound() { throw std::out_of_range("Value not found"); }

}  // namespace

// ---- FloatColumn ----

int32_t FloatColumn::GetValueAsInt(const std::string& key) const {
  const auto it = m_values.find(key);
  if (it == m_values.end()) NotFound();
  return static_cast<int32_t>(std::trunc(it->second));
}

void FloatColumn::SetValue(const std::string& key, const std::string& text) {
  if (!Cell::IsDecimal(text)) {
    // Returns before the range is touched: kMissingFloat taken into m_min would stretch the plot
    // axis down to the lowest float.
    m_values[key] = kMissingFloat;
    return;
  }
  float value = 0.0f;
  // Thrown before anything is stored, so the row keeps its earlier value and the range stays as it
  // was.
  if (!Cell::ToFloat(text, value)) throw std::out_of_range("stof argument out of range");
  m_max = std::max(m_max, value);
  m_min = std::min(m_min, value);
  m_values[key] = value;
}

std::vector<std::pair<std::string, float>> FloatColumn::GetNumbers() const {
  return {m_values.begin(), m_values.end()};
}

std::string FloatColumn::GetText(const std::string& key) const {
  const auto it = m_values.find(key);
  if (it == m_values.end()) return std::string();
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << it->second;
  return out.str();
}

void FloatColumn::Clear() {
  m_values.clear();
  // An inverted range, so the first valid value after this becomes both maximum and minimum.
  m_max = -3.4028235e38f;
  m_min = 3.4028235e38f;
}

// ---- IntColumn ----

int32_t IntColumn::GetValueAsInt(const std::string& key) const {
  const auto it = m_values.find(key);
  if (it == m_values.end()) NotFound();
  return it->second;
}

void IntColumn::SetValue(const std::string& key, const std::string& text) {
  if (!Cell::IsInteger(text)) {
    m_values[key] = kMissingInt;
    return;
  }
  int32_t value = 0;
  if (!Cell::ToInt(text, value)) throw std::out_of_range("stoi argument out of range");
  // The range is kept as float, which rounds large integers: 16777217 is recorded as 16777216.
  m_max = std::max(m_max, static_cast<float>(value));
  m_min = std::min(m_min, static_cast<float>(value));
  m_values[key] = value;
}

std::vector<std::pair<std::string, float>> IntColumn::GetNumbers() const {
  std::vector<std::pair<std::string, float>> numbers;
  numbers.reserve(m_values.size());
  for (const auto& [key, value] : m_values) numbers.emplace_back(key, static_cast<float>(value));
  return numbers;
}

std::string IntColumn::GetText(const std::string& key) const {
  const auto it = m_values.find(key);
  return it == m_values.end() ? std::string() : std::to_string(it->second);
}

void IntColumn::Clear() {
  m_values.clear();
  m_max = -3.4028235e38f;
  m_min = 3.4028235e38f;
}

// ---- StringColumn ----

int32_t StringColumn::GetValueAsInt(const std::string& key) const {
  const auto it = m_values.find(key);
  if (it == m_values.end()) NotFound();
  return std::stoi(it->second);
}

void StringColumn::SetValue(const std::string& key, const std::string& text) {
  m_values[key] = text;
  // A first occurrence counts as 0: "a", "b", "a" leaves a:1 and b:0, and m_max = 2 - 1 = 1, the
  // highest rank.
  const auto [it, added] = m_categories.emplace(text, 0);
  if (!added) ++it->second;
  m_max = static_cast<float>(m_categories.size()) - 1.0f;
  m_min = 0.0f;
}

std::vector<std::pair<std::string, float>> StringColumn::GetNumbers() const {
  std::vector<std::pair<std::string, float>> numbers;
  numbers.reserve(m_values.size());
  for (const auto& [key, text] : m_values) {
    // The rank is found by walking the sorted categories, so its cost grows with their number. A
    // new text that sorts earlier shifts it: "pear" goes from 0 to 1 once "apple" is added.
    const auto rank = std::distance(m_categories.begin(), m_categories.find(text));
    numbers.emplace_back(key, static_cast<float>(rank));
  }
  return numbers;
}

std::string StringColumn::GetText(const std::string& key) const {
  const auto it = m_values.find(key);
  return it == m_values.end() ? std::string() : it->second;
}

void StringColumn::Clear() {
  m_values.clear();
  m_categories.clear();
  m_max = -3.4028235e38f;
  m_min = 3.4028235e38f;
}

// ---- Dataset ----

Dataset::Dataset(const std::string& name, const std::vector<std::shared_ptr<Column>>& columns)
    : m_columns(columns), m_name(name) {
  // A null column gets a type too, which keeps m_types index for index with m_columns;
  // EncodeRecord writes an empty StringColumn in its place.
  for (const auto& column : m_columns)
    m_types.push_back(column ? column->GetType() : STRING_COLUMN);
}

void Dataset::AddRow(const std::string& key, const std::vector<std::string>& cells) {
  // A short row leaves the later columns without this key; no missing value is filled in.
  for (size_t i = 0; i < cells.size() && i < m_columns.size(); ++i) {
    if (m_columns[i]) m_columns[i]->SetValue(key, cells[i]);
  }
  m_modified = true;
}

}  // namespace MVD
