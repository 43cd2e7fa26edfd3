/*
 * Drives registered category handlers from one forward walk over a NUL-terminated buffer.
 * AdvanceToken moves m_pos and leaves one current token; ParseCategories switches on it and passes
 * loops to ParseLoop and single items to ParseItems, which settle the category, collect its
 * columns and run the handler through FinishCategory. The handler shares the parser's state:
 * FindColumn searches m_columns, and ReadRow pulls values from m_values or straight from the
 * tokenizer. Categories put off for a dependency are kept as text positions and replayed by
 * ParseDeferredCategories. With PDBx styling on, ReadFixedWidthRow and SkipToKeywordLine take over
 * from the tokenizer where the layout allows it.
 */
#include "Foundation/Molecular/CIFParser.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Foundation/Molecular/MappedText.h"

namespace Molecular {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
// The closing NUL ends a word too, so scans for a word's end cannot run past the text. IsSpace
// does not accept NUL, which callers test on its own.
bool EndsWord(char c) { return c == 0 || IsSpace(c); }
// Data names, data values and the end of input are not keywords here; ParseLoop and ParseItems use
// this to see whether the walk can go on from the current token without skipping lines.
bool IsKeywordToken(CIFTokenKind kind) {
  return kind == CIF_DATA_BLOCK || kind == CIF_GLOBAL || kind == CIF_LOOP ||
         kind == CIF_SAVE_FRAME || kind == CIF_STOP;
}

// Changes ASCII letters only, whatever the locale, and keeps the length. ParseItems relies on that
// when it applies the size of the lower-case m_category to a name as written.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Case-insensitive comparison of a word's start with a lower-case keyword.
bool StartsWithKeyword(const char* word, size_t length, const char* keyword) {
  const size_t n = std::strlen(keyword);
  // The word is not terminated at its length, so a shorter word must be turned down before its
  // bytes are compared.
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

// RAII: a parse leaves the parser free for the next one however it ends.
struct ParsingFlag {
  bool& flag;
  explicit ParsingFlag(bool& f) : flag(f) { flag = true; }
  ~ParsingFlag() { flag = false; }
};

}  // namespace

const char* CIFTokenDisplayName(CIFTokenKind kind) {
  switch (kind) {
    case CIF_START_OF_INPUT: return "Start of intput";
    case CIF_DATA_BLOCK: return "data_ block";
    case CIF_GLOBAL: return "global_ keyword";
    case CIF_LOOP: return "loop_ keyword";
    case CIF_SAVE_FRAME: return "save_ frame";
    case CIF_STOP: return "stop_ keyword";
    case CIF_DATA_NAME: return "data name";
    case CIF_DATA_VALUE: return "data value";
    case CIF_LEFT_BRACKET: return "unquoted left square bracket";
    case CIF_RIGHT_BRACKET: return "unquoted right square brecket";
    case CIF_END_OF_INPUT: return "End of input";
  }
  return "unknown token";
}

void CIFParser::ThrowAtLine(const std::string& message, int64_t line) const {
  throw std::runtime_error(message + " near line " + std::to_string(line));
}

// Save frames and global_ blocks end the parse unless a subclass overrides these hooks.
void CIFParser::OnSaveFrame(const std::string&) { Throw("unexpected save_ keyword"); }
void CIFParser::OnGlobalBlock() { Throw("unexpected global_ keyword"); }

void CIFParser::AddCategoryHandler(const std::string& name, CategoryHandler handler,
                                   const std::vector<std::string>& dependencies) {
  const std::string lower = Lower(name);
  std::vector<std::string> lowerDependencies;
  for (const std::string& dependency : dependencies) {
    const std::string d = Lower(dependency);
    // Since a dependency has to be registered first, m_handlerOrder lists it ahead of the
    // categories that need it and no cycle can arise. ParseDeferredCategories counts on this
    // order.
    if (!m_handlers.count(d)) {
      throw std::logic_error("Reference to unregistered dependency '" + dependency +
                             "' in category '" + name + "'");
    }
    lowerDependencies.push_back(d);
  }
  if (!handler) throw std::runtime_error("missing category callback");
  m_handlerOrder.push_back(lower);
  m_handlers.emplace(lower, Handler{name, std::move(handler), std::move(lowerDependencies)});
}

void CIFParser::ParseCIFFile(const std::string& path) {
  // The mapping lasts until this call returns. Tokens and deferred positions point into it, so
  // value pointers given to a handler must not be kept after the parse.
  MappedText text(path);
  ParseCIFText(text.Data());
}

// Registered handlers and m_parsing are left as they are; the state of the previous parse, styling
// and fixed-width marks included, is cleared. That is how one parser can read several texts with
// the same registrations.
void CIFParser::Reset(const char* text) {
  m_text = text;
  m_version.clear();
  m_blockName.clear();
  m_category.clear();
  m_categoryAsWritten.clear();
  m_columns.clear();
  m_columnsAsWritten.clear();
  m_values.clear();
  m_firstRow = false;
  m_handledCategories.clear();
  m_deferred.clear();
  m_dottedNames = false;
  m_pos = text;
  m_token = CIF_START_OF_INPUT;
  m_tokenStart = m_tokenEnd = nullptr;
  m_tokenInText = false;
  m_tokenBegin = text;
  m_tokenText.clear();
  m_line = 1;
  m_storeValues = false;
  m_pdbxStyling = false;
  m_fixedWidthCategories.clear();
  m_columnOffsets.clear();
  // Runs last, so a subclass finds the base state already reset.
  OnParseReset();
}

void CIFParser::ParseCIFText(const char* text) {
  // Tested before Reset, which would otherwise wipe the state of the running parse when a handler
  // calls back into the parser.
  if (m_parsing) Throw("Already parsing");
  Reset(text);
  ParsingFlag parsing(m_parsing);
  // The version comment counts only at the very first byte of the text. For "#\#CIF_1.1" the copy
  // starts three bytes in and m_version becomes "CIF_1.1".
  if (std::strncmp(m_pos, "#\\#CIF_", 7) == 0) {
    const char* start = m_pos + 3;
    const char* end = start;
    while (!EndsWord(*end)) ++end;
    m_version.assign(start, end);
    while (*m_pos && !IsLineEnd(*m_pos)) ++m_pos;
  }
  ParseCategories(false);
  OnParseFinished();
}

void CIFParser::SkipLineEnd() {
  // One line end: LF, CR LF or a CR alone.
  if (*m_pos == '\r') {
    ++m_pos;
    if (*m_pos == '\n') ++m_pos;
  } else {
    // Steps forward without looking, so a caller first makes sure that m_pos is at a line end and
    // not at the closing NUL.
    ++m_pos;
  }
  ++m_line;
}

// Skips blanks, line ends and comments, then classifies the token by its first byte. For data
// values, m_tokenStart and m_tokenEnd are set only while m_storeValues is on, so skipped
// categories cost no copies and their token pointers mean nothing.
void CIFParser::AdvanceToken() {
  // The end of input is sticky: once reached, further calls change nothing. Code that moves m_pos
  // back must therefore reset m_token as well.
  if (m_token == CIF_END_OF_INPUT) return;
  m_tokenInText = false;
  for (;;) {
    const char c = *m_pos;
    if (c == ' ' || c == '\t') {
      ++m_pos;
    } else if (IsLineEnd(c)) {
      SkipLineEnd();
    } else if (c == '#') {
      while (*m_pos && !IsLineEnd(*m_pos)) ++m_pos;
    } else {
      break;
    }
  }
  m_tokenBegin = m_pos;
  const char c = *m_pos;
  if (c == 0) {
    m_token = CIF_END_OF_INPUT;
    m_tokenStart = m_tokenEnd = m_pos;
    return;
  }
  if (c == '\'' || c == '"') {
    const char* start = m_pos + 1;
    const char* p = start;
    for (;;) {
      if (*p == 0 || IsLineEnd(*p)) Throw("unterminated string");
      // A quote closes the string only when white space follows it, so quotes may occur inside a
      // value: '5'-end' followed by a blank gives 5'-end. A string cannot cross a line end.
      if (*p == c && IsSpace(p[1])) break;
      ++p;
    }
    m_token = CIF_DATA_VALUE;
    if (m_storeValues) {
      m_tokenStart = start;
      m_tokenEnd = p;
    }
    m_pos = p + 1;
    return;
  }
  // A semicolon opens a multiline field only as the first byte of a line; anywhere else it begins
  // an ordinary word.
  if (c == ';' && (m_pos == m_text || m_pos[-1] == 0 || IsLineEnd(m_pos[-1]))) {
    // Kept because m_line moves on through the field, while an error about an unclosed field
    // should name the line that opened it.
    const int64_t fieldLine = m_line;
    if (m_blockName.empty()) ThrowAtLine("string outside of data block", fieldLine);
    if (m_storeValues) m_tokenText.clear();
    const char* lineStart = m_pos + 1;
    m_pos = lineStart;
    bool firstLine = true;
    for (;;) {
      while (*m_pos && !IsLineEnd(*m_pos)) ++m_pos;
      if (m_storeValues) {
        // The separator goes before every line but the first, so the line end ahead of the closing
        // semicolon is not part of the value. CR LF is stored as a single LF: ";ab", "cd", ";"
        // gives "ab", LF, "cd".
        if (!firstLine) m_tokenText.push_back('\n');
        m_tokenText.append(lineStart, m_pos);
      }
      firstLine = false;
      if (*m_pos == 0) {
        m_token = CIF_END_OF_INPUT;
        m_tokenStart = m_tokenEnd = m_pos;
        ThrowAtLine("incomplete multiline data value", fieldLine);
      }
      SkipLineEnd();
      if (*m_pos == ';') break;
      lineStart = m_pos;
    }
    ++m_pos;  // past the closing ';'
    m_token = CIF_DATA_VALUE;
    if (m_storeValues) {
      m_tokenInText = true;
      // These pointers lead into m_tokenText and hold only until the next token that writes to it,
      // so a value must be delivered or copied before AdvanceToken is called again.
      m_tokenStart = m_tokenText.data();
      m_tokenEnd = m_tokenStart + m_tokenText.size();
    }
    return;
  }
  if (c == '_') {
    const char* start = m_pos + 1;
    const char* end = start;
    while (!EndsWord(*end)) ++end;
    // Names are copied even when values are not stored, because the category has to be found
    // before anyone knows whether it is wanted. The leading underscore is dropped.
    m_tokenText.assign(start, end);
    m_tokenInText = true;
    m_tokenStart = m_tokenText.data();
    m_tokenEnd = m_tokenStart + m_tokenText.size();
    m_pos = end;
    m_token = CIF_DATA_NAME;
    return;
  }
  if (c == '[' || c == ']') {
    m_token = c == '[' ? CIF_LEFT_BRACKET : CIF_RIGHT_BRACKET;
    m_tokenStart = m_pos;
    m_tokenEnd = m_pos + 1;
    ++m_pos;
    return;
  }
  const char* start = m_pos;
  const char* end = start;
  while (!EndsWord(*end)) ++end;
  const size_t length = static_cast<size_t>(end - start);
  m_pos = end;
  // data_ and save_ carry a name in the same word, so a matching start is enough: "data_1abc"
  // names the block "1abc". global_, loop_ and stop_ must be the whole word; "loop_x" is a plain
  // value.
  if (StartsWithKeyword(start, length, "data_")) {
    m_token = CIF_DATA_BLOCK;
    m_tokenStart = start + 5;
    m_tokenEnd = end;
  } else if (length == 7 && StartsWithKeyword(start, length, "global_")) {
    m_token = CIF_GLOBAL;
  } else if (length == 5 && StartsWithKeyword(start, length, "loop_")) {
    m_token = CIF_LOOP;
  } else if (StartsWithKeyword(start, length, "save_")) {
    m_token = CIF_SAVE_FRAME;
    m_tokenStart = start + 5;
    m_tokenEnd = end;
  } else if (length == 5 && StartsWithKeyword(start, length, "stop_")) {
    m_token = CIF_STOP;
  } else {
    m_token = CIF_DATA_VALUE;
    if (m_storeValues) {
      m_tokenStart = start;
      m_tokenEnd = end;
    }
  }
}

std::string CIFParser::TokenValue() const {
  if (!m_tokenStart || !m_tokenEnd) return std::string();
  return std::string(m_tokenStart, m_tokenEnd);
}

bool CIFParser::IsRegistered(const std::string& lowerName) const {
  return m_handlers.count(lowerName) != 0;
}

// Expects a registered name in lower case; an unregistered one counts as having nothing to wait
// for.
bool CIFParser::DependenciesHandled(const std::string& lowerName) const {
  auto it = m_handlers.find(lowerName);
  if (it == m_handlers.end()) return true;
  for (const std::string& dependency : it->second.dependencies) {
    if (!m_handledCategories.count(dependency)) return false;
  }
  return true;
}

// Walks the tokens until the end of input or, when single is set, through one loop or run of
// items, which is how a deferred category is replayed. ParseLoop and ParseItems return with the
// next token already current, so their cases do not advance.
void CIFParser::ParseCategories(bool single) {
  AdvanceToken();
  for (;;) {
    switch (m_token) {
      case CIF_END_OF_INPUT:
        if (!m_deferred.empty()) ParseDeferredCategories();
        return;
      case CIF_START_OF_INPUT: Throw("unexpected restart of input");
      case CIF_DATA_BLOCK: {
        const std::string name = TokenValue();
        // Deferred categories belong to the block that is ending. They must run before m_blockName
        // and m_handledCategories change, or their handlers would see the next block's name.
        if (!m_deferred.empty()) ParseDeferredCategories();
        m_handledCategories.clear();
        m_blockName = name;
        OnDataBlock(m_blockName);
        if (m_pdbxStyling) {
          SkipToKeywordLine(true);
        } else {
          AdvanceToken();
        }
        break;
      }
      case CIF_GLOBAL:
        if (!m_deferred.empty()) ParseDeferredCategories();
        OnGlobalBlock();
        AdvanceToken();
        break;
      case CIF_SAVE_FRAME: {
        const std::string name = TokenValue();
        if (!m_deferred.empty()) ParseDeferredCategories();
        OnSaveFrame(name);
        AdvanceToken();
        break;
      }
      case CIF_STOP: Throw("unexpected stop_ keyword");
      case CIF_DATA_VALUE: Throw("unexpected data value");
      case CIF_LEFT_BRACKET: Throw("left square bracket is illegal outside of quotes in CIF 1.1");
      case CIF_RIGHT_BRACKET: Throw("right square bracket is illegal outside of quotes in CIF 1.1");
      case CIF_LOOP:
        ParseLoop(single);
        if (single) return;
        break;
      case CIF_DATA_NAME:
        ParseItems(single);
        if (single) return;
        break;
    }
  }
}

// Runs the handler if there is one, then clears the category, so FindColumn and ReadRow throw when
// they are called outside a handler.
void CIFParser::FinishCategory(bool handled) {
  if (handled) {
    // Marked before the handler runs and however many rows it reads: a handler that takes one row,
    // or none, still satisfies the categories depending on it.
    m_handledCategories.insert(m_category);
    m_firstRow = true;
    m_handlers.at(m_category).handler();
  }
  m_firstRow = false;
  m_category.clear();
  m_categoryAsWritten.clear();
  m_columns.clear();
  m_columnsAsWritten.clear();
  m_values.clear();
  m_storeValues = false;
}

void CIFParser::ParseLoop(bool single) {
  // Points at the loop_ keyword itself, so a replay from here meets the same token again.
  const char* loopStart = m_tokenBegin;
  const int64_t loopLine = m_line;
  AdvanceToken();
  if (m_token != CIF_DATA_NAME) {
    Throw(std::string("expected data name after loop_, not ") + CIFTokenDisplayName(m_token));
  }
  // A copy, because the next data name overwrites m_tokenText.
  const std::string first = m_tokenText;
  std::string category;
  char separator = '_';
  const size_t dot = first.find('.');
  m_dottedNames = dot != std::string::npos;
  if (m_dottedNames) {
    separator = '.';
    category = first.substr(0, dot);
  } else {
    // Without a dot the category has to be guessed: the name is cut at its last underscore until a
    // registered category not yet handled in this block is left. With only "cell" registered,
    // "cell_length_a" is tried as "cell_length", then as "cell". If nothing fits, the first word
    // remains and the loop is skipped.
    size_t cut = first.rfind('_');
    category = cut == std::string::npos ? first : first.substr(0, cut);
    auto usable = [&](const std::string& c) {
      const std::string lower = Lower(c);
      return IsRegistered(lower) && !m_handledCategories.count(lower);
    };
    while (!usable(category)) {
      cut = category.rfind('_');
      if (cut == std::string::npos) break;
      category.resize(cut);
    }
  }
  m_categoryAsWritten = category;
  m_category = Lower(category);
  bool handled = IsRegistered(m_category);
  if (handled && !single && !DependenciesHandled(m_category)) {
    // The column names are still checked below, but the handler does not run now. emplace keeps an
    // existing entry, so the first position noted for a category is the one replayed.
    m_deferred.emplace(m_category, DeferredPosition{loopStart, loopLine});
    handled = false;
  }
  // Must be set before the names are read: the AdvanceToken that passes the last name already
  // reads the first value, which ReadRow delivers.
  m_storeValues = handled;
  auto addItem = [&](const std::string& name) {
    // Drops the category and its separator: "atom_site.id" in category "atom_site" gives "id". A
    // name no longer than its category gives an empty item.
    const std::string item =
        name.size() > category.size() ? name.substr(category.size() + 1) : std::string();
    m_columnsAsWritten.push_back(item);
    m_columns.push_back(Lower(item));
  };
  if (handled) addItem(first);
  AdvanceToken();
  while (m_token == CIF_DATA_NAME) {
    const std::string& name = m_tokenText;
    if (name.size() <= category.size() || name.compare(0, category.size(), category) != 0 ||
        name[category.size()] != separator) {
      Throw("loop_ may only be for one category");
    }
    if (handled) addItem(name);
    AdvanceToken();
  }
  // The handler runs with the first value of the loop as the current token and pulls its rows from
  // there. Rows it leaves unread are passed over below.
  FinishCategory(handled);
  if (single) return;
  if (!m_pdbxStyling) {
    while (m_token == CIF_DATA_VALUE) AdvanceToken();
    return;
  }
  if (IsKeywordToken(m_token)) return;
  // Once every registered category is handled, data names are of no interest until the next
  // keyword; otherwise skipping stops at data names too, as one may start a wanted category.
  const bool allHandled = AllCategoriesHandled();
  if (allHandled || m_token != CIF_DATA_NAME) SkipToKeywordLine(!allHandled);
}

// Gathers a run of name and value pairs, calling FinishCategory whenever the category changes and
// once more at the end. The handler thus sees all neighbouring items of its category as one row.
void CIFParser::ParseItems(bool single) {
  m_dottedNames = m_tokenText.find('.') != std::string::npos;
  bool haveCurrent = false;
  bool handled = false;
  while (m_token == CIF_DATA_NAME) {
    const std::string name = m_tokenText;
    const char* nameStart = m_tokenBegin;
    const int64_t nameLine = m_line;
    std::string category;
    const std::string lowerName = Lower(name);
    if (m_dottedNames) {
      category = name.substr(0, name.find('.'));
    } else if (haveCurrent && lowerName.size() > m_category.size() &&
               lowerName.compare(0, m_category.size(), m_category) == 0 &&
               lowerName[m_category.size()] == '_') {
      // A name that extends the current category stays in it without a new search: after
      // "cell_length_a" has settled on "cell", "cell_angle_alpha" is taken as "cell" as well.
      category = name.substr(0, m_category.size());
    } else {
      size_t cut = name.rfind('_');
      category = cut == std::string::npos ? name : name.substr(0, cut);
      while (!IsRegistered(Lower(category))) {
        cut = category.rfind('_');
        if (cut == std::string::npos) break;
        category.resize(cut);
      }
    }
    if (!haveCurrent || Lower(category) != m_category) {
      if (haveCurrent) {
        FinishCategory(handled);
        // In a replay the run ends at the first name of another category, which was already dealt
        // with in the main walk.
        if (single) return;
      }
      m_categoryAsWritten = category;
      m_category = Lower(category);
      handled = IsRegistered(m_category);
      if (handled && !single && !DependenciesHandled(m_category)) {
        m_deferred.emplace(m_category, DeferredPosition{nameStart, nameLine});
        handled = false;
      }
      m_storeValues = handled;
      haveCurrent = true;
    }
    if (handled) {
      const std::string item =
          name.size() > category.size() ? name.substr(category.size() + 1) : std::string();
      m_columnsAsWritten.push_back(item);
      m_columns.push_back(Lower(item));
    }
    AdvanceToken();
    if (m_token != CIF_DATA_VALUE) {
      Throw(std::string("expected data value after data name, not ") +
            CIFTokenDisplayName(m_token));
    }
    // Copied, because the value's bytes may lie in m_tokenText. m_values and m_columns grow
    // together, so one index serves both.
    if (handled) m_values.push_back(TokenValue());
    AdvanceToken();
  }
  if (haveCurrent) FinishCategory(handled);
  if (single) return;
  if (m_pdbxStyling && !IsKeywordToken(m_token) && AllCategoriesHandled()) {
    SkipToKeywordLine(false);
  }
}

// Saves the tokenizer's place, replays the deferred categories from their own positions and then
// puts the place back, so the caller goes on as if nothing had been read in between.
void CIFParser::ParseDeferredCategories() {
  const char* position = m_pos;
  const CIFTokenKind token = m_token;
  const char* tokenStart = m_tokenStart;
  const char* tokenEnd = m_tokenEnd;
  const char* tokenBegin = m_tokenBegin;
  const bool tokenInText = m_tokenInText;
  const std::string tokenText = m_tokenText;
  const int64_t line = m_line;

  std::unordered_map<std::string, DeferredPosition> taken;
  // Emptied before the replay, so that a replay which reaches the end of input does not start the
  // deferred work again.
  taken.swap(m_deferred);
  // Registration order puts dependencies first. The replay does not test them again, so a category
  // whose dependency is absent from the block still runs.
  for (const std::string& name : m_handlerOrder) {
    if (m_handledCategories.count(name)) continue;
    auto it = taken.find(name);
    if (it == taken.end()) continue;
    const DeferredPosition where = it->second;
    taken.erase(it);
    m_pos = where.position;
    m_line = where.line;
    // A token left at the end of input would make AdvanceToken return at once without reading the
    // replayed text.
    m_token = CIF_START_OF_INPUT;
    ParseCategories(true);
  }

  m_pos = position;
  m_token = token;
  m_tokenText = tokenText;
  m_tokenInText = tokenInText;
  m_tokenBegin = tokenBegin;
  // The text was copied back into m_tokenText, whose buffer may have moved, so pointers into it
  // are derived afresh; pointers into the input are still good.
  if (tokenInText) {
    m_tokenStart = m_tokenText.data();
    m_tokenEnd = m_tokenStart + m_tokenText.size();
  } else {
    m_tokenStart = tokenStart;
    m_tokenEnd = tokenEnd;
  }
  m_line = line;
}

int32_t CIFParser::FindColumn(const std::string& name, bool required) {
  // The columns are gone once a single-item row has been read or a loop has run out, so positions
  // have to be asked for before the rows are read.
  if (m_columns.empty()) {
    throw std::runtime_error("must be parsing a table before getting a column position");
  }
  const std::string lower = Lower(name);
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (m_columns[i] == lower) return static_cast<int32_t>(i);
  }
  if (required) Throw("Missing column '" + name + "'");
  return -1;
}

bool CIFParser::ReadRow(std::vector<CIFColumnReader>& readers) {
  if (m_category.empty()) Throw("no values available");
  if (m_columns.empty()) return false;
  if (m_firstRow) {
    m_firstRow = false;
    m_columnOffsets.clear();
    // Order lets one forward pass over the tokens serve the readers, with the absent ones (-1) in
    // front. It rearranges the caller's vector and happens on the first row only, so a handler
    // should pass the same vector each time and not rely on its indexes afterwards.
    std::stable_sort(
        readers.begin(), readers.end(),
        [](const CIFColumnReader& a, const CIFColumnReader& b) { return a.column < b.column; });
    // Only loop rows of a marked category qualify; an empty result from measuring leaves
    // m_columnOffsets empty and the rows are read by token.
    if (m_pdbxStyling && m_values.empty() && m_token == CIF_DATA_VALUE &&
        m_fixedWidthCategories.count(m_category)) {
      m_columnOffsets = ComputeFixedWidthColumns();
    }
  }
  auto deliver = [](const CIFColumnReader& reader, const char* start, const char* end) {
    if (reader.wantsEnd) {
      if (reader.readValueRange) reader.readValueRange(start, end);
    } else if (reader.readValue) {
      reader.readValue(start);
    }
  };
  if (!m_values.empty()) {
    for (const CIFColumnReader& reader : readers) {
      if (reader.column < 0 || static_cast<size_t>(reader.column) >= m_values.size()) continue;
      const std::string& value = m_values[static_cast<size_t>(reader.column)];
      deliver(reader, value.data(), value.data() + value.size());
    }
    // Single items form exactly one row. Without columns, the next call returns false.
    m_columns.clear();
    m_columnsAsWritten.clear();
    m_values.clear();
    return true;
  }
  if (m_token != CIF_DATA_VALUE) {
    m_columns.clear();
    m_columnsAsWritten.clear();
    return false;
  }
  if (!m_columnOffsets.empty()) {
    ReadFixedWidthRow(readers);
    return true;
  }
  size_t next = 0;
  while (next < readers.size() && readers[next].column < 0) ++next;
  const size_t items = m_columns.size();
  for (size_t i = 0; i < items; ++i) {
    // A short last row throws only when the missing value is reached: with three columns and five
    // values, the second row delivers its first two before the exception.
    if (m_token != CIF_DATA_VALUE) {
      Throw(std::string("not enough data values, found ") + CIFTokenDisplayName(m_token));
    }
    // A loop rather than a test, so two readers of the same column both get the value. It runs
    // before AdvanceToken, which may overwrite the value's bytes.
    while (next < readers.size() && static_cast<size_t>(readers[next].column) == i) {
      deliver(readers[next], m_tokenStart, m_tokenEnd);
      ++next;
    }
    AdvanceToken();
  }
  return true;
}

// ---- PDBx/mmCIF fast reading ----

void CIFParser::RegisterPDBxStyleHandlers() {
  AddCategoryHandler("audit_conform", [this] { OnAuditConform(); });
  AddCategoryHandler("audit_syntax", [this] { OnAuditSyntax(); });
}

void CIFParser::MarkFixedWidthCategory(const std::string& name) {
  m_fixedWidthCategories.insert(Lower(name));
}

bool CIFParser::AllCategoriesHandled() const {
  // Counts each registered category, the audit ones included, and starts afresh with every data
  // block. A deferred category is not handled yet, so it keeps this false.
  for (const std::string& name : m_handlerOrder) {
    if (!m_handledCategories.count(name)) return false;
  }
  return true;
}

void CIFParser::OnAuditConform() {
  std::string dictionary;
  float version = 0.0f;
  std::vector<CIFColumnReader> readers(2);
  readers[0].column = FindColumn("dict_name", false);
  readers[0].wantsEnd = true;
  readers[0].readValueRange = [&](const char* start, const char* end) {
    dictionary.assign(start, end);
  };
  readers[1].column = FindColumn("dict_version", false);
  // strtof stops at the blank or line end after the number, so the start of the value is enough.
  readers[1].readValue = [&](const char* start) { version = std::strtof(start, nullptr); };
  ReadRow(readers);
  // Takes effect as soon as this category is finished, since ParseLoop and ParseItems look at
  // m_pdbxStyling after the handler returns. Version 5.3 turns it on, 4.0 does not.
  if (dictionary == "mmcif_pdbx.dic" && version > 4.0f) {
    m_pdbxStyling = true;
    MarkFixedWidthCategory("atom_site");
    MarkFixedWidthCategory("atom_site_anisotrop");
  }
}

void CIFParser::OnAuditSyntax() {
  bool caseSensitive = false;
  std::vector<std::string> fixedWidth;
  std::vector<CIFColumnReader> readers(2);
  readers[0].column = FindColumn("case_sensitive_flag", false);
  readers[0].readValue = [&](const char* start) { caseSensitive = *start == 'Y' || *start == 'y'; };
  readers[1].column = FindColumn("fixed_width", false);
  readers[1].wantsEnd = true;
  readers[1].readValueRange = [&](const char* start, const char* end) {
    const char* p = start;
    while (p < end) {
      while (p < end && IsSpace(*p)) ++p;
      const char* word = p;
      while (p < end && !IsSpace(*p)) ++p;
      if (p > word) fixedWidth.emplace_back(word, p);
    }
  };
  ReadRow(readers);
  // Replaces what audit_conform may have set instead of adding to it: the later of the two
  // categories decides both the styling and the list of aligned loops.
  m_pdbxStyling = caseSensitive;
  m_fixedWidthCategories.clear();
  for (const std::string& name : fixedWidth) MarkFixedWidthCategory(name);
}

const char* CIFParser::FixedWidthRowStart() const {
  // A quoted first value starts one byte before its token, at the quote.
  const char* start = m_tokenStart;
  if (start > m_text && !IsSpace(start[-1]) && start[-1] != 0) --start;
  return start;
}

std::vector<int32_t> CIFParser::ComputeFixedWidthColumns() {
  const char* rowStart = FixedWidthRowStart();
  if (rowStart > m_text && rowStart[-1] != 0 && !IsLineEnd(rowStart[-1])) return {};
  // Rows are not expected to come near 2 GiB; offsets are kept in 32 bits.
  std::vector<int32_t> offsets{0};
  const char* position = m_pos;
  const int64_t line = m_line;
  const char* firstStart = m_tokenStart;
  const char* firstBegin = m_tokenBegin;
  auto restore = [&] {
    m_pos = position;
    m_line = line;
    m_token = CIF_DATA_VALUE;
    m_tokenStart = firstStart;
    m_tokenBegin = firstBegin;
    m_tokenInText = false;
  };
  for (size_t i = 1; i < m_columns.size(); ++i) {
    AdvanceToken();
    if (m_token != CIF_DATA_VALUE || m_tokenInText || m_line != line) {
      restore();
      return {};
    }
    const char* start = m_tokenStart;
    if (!IsSpace(start[-1])) --start;
    // Offsets count from the row's first byte. The row "ATOM 1  N" gives 0, 5 and 8, and the width
    // 9 added after the loop serves as the end of the last column.
    offsets.push_back(static_cast<int32_t>(start - rowStart));
  }
  const char* end = m_pos;
  while (*end && !IsLineEnd(*end)) ++end;
  offsets.push_back(static_cast<int32_t>(end - rowStart));
  restore();
  return offsets;
}

void CIFParser::ReadFixedWidthRow(std::vector<CIFColumnReader>& readers) {
  const char* rowStart = FixedWidthRowStart();
  if (rowStart > m_text && rowStart[-1] != 0 && !IsLineEnd(rowStart[-1])) {
    Throw("PDBx/mmCIF styling lost");
  }
  // The last offset is the row width, so there is one column fewer than offsets and looking up
  // column + 1 stays in range.
  const size_t columns = m_columnOffsets.size() - 1;
  const char* rowEnd = rowStart + m_columnOffsets.back();
  // A row narrower than the first ends before its width: the offsets would
  // read the next line (or past the end of the text).
  for (const char* p = rowStart; p < rowEnd; ++p) {
    if (*p == 0 || IsLineEnd(*p)) Throw("PDBx/mmCIF styling lost");
  }
  // Blanks after the first row's width are tolerated (archive files have
  // rows with one trailing blank more); anything else means a wider row.
  const char* lineEnd = rowEnd;
  while (*lineEnd == ' ' || *lineEnd == '\t') ++lineEnd;
  if (*lineEnd != 0 && !IsLineEnd(*lineEnd)) Throw("PDBx/mmCIF styling lost");
  for (const CIFColumnReader& reader : readers) {
    if (reader.column < 0 || static_cast<size_t>(reader.column) >= columns) continue;
    // With offsets 0, 5, 8, 9 and the row "ATOM 12 C", column 1 covers bytes 5 to 7, "12" and a
    // blank; the blank is trimmed for readers that want the end.
    const char* start = rowStart + m_columnOffsets[reader.column];
    const char* end = rowStart + m_columnOffsets[reader.column + 1];
    // Columns are left-aligned: a value that does not begin at its column's
    // start, or runs into it from the left, belongs to a shifted row.
    if (IsSpace(*start) || (start > rowStart && !IsSpace(start[-1]))) {
      Throw("PDBx/mmCIF styling lost");
    }
    if (*start == '\'' || *start == '"') {
      const char quote = *start;
      // Looks for the closing quote backwards from the column's end, so a quote character inside
      // the value does not cut it short: "O5'" in double quotes gives O5'. Without a closing quote
      // the range is empty.
      const char* close = end;
      while (close > start + 1 && close[-1] != quote) --close;
      ++start;
      end = close > start ? close - 1 : start;
    } else if (reader.wantsEnd) {
      while (end > start && IsSpace(end[-1])) --end;
    }
    if (reader.wantsEnd) {
      if (reader.readValueRange) reader.readValueRange(start, end);
    } else if (reader.readValue) {
      reader.readValue(start);
    }
  }
  m_pos = lineEnd;
  if (*m_pos == 0) {
    m_token = CIF_END_OF_INPUT;
    m_tokenStart = m_tokenEnd = m_tokenBegin = m_pos;
    return;
  }
  SkipLineEnd();
  const char next = *m_pos;
  // The comment line that closes the loop, or anything that cannot start a
  // row (a data name, a keyword, the end of the text), is read as a token;
  // otherwise the next row starts here.
  if (next == '#' || next == '_' || next == 0 || std::strncmp(m_pos, "loop_", 5) == 0 ||
      std::strncmp(m_pos, "data_", 5) == 0) {
    AdvanceToken();
    return;
  }
  // Unlike after AdvanceToken, m_pos stays at the row's first byte. The next fixed-width row is
  // cut from m_tokenStart, and if the handler stops here, the tokenizer simply reads this value
  // again.
  m_token = CIF_DATA_VALUE;
  m_tokenInText = false;
  m_tokenStart = m_tokenBegin = m_pos;
  const char* end = m_pos;
  while (!EndsWord(*end)) ++end;
  m_tokenEnd = end;
}

// Starts by dropping the rest of the current line, then judges each line by its first bytes.
// Keywords are matched in lower case and at the line start only, which the declared styling
// permits.
void CIFParser::SkipToKeywordLine(bool stopAtDataNames) {
  for (;;) {
    while (*m_pos && !IsLineEnd(*m_pos)) ++m_pos;
    if (*m_pos) SkipLineEnd();
    const char* line = m_pos;
    switch (*line) {
      case 0:
        m_token = CIF_END_OF_INPUT;
        m_tokenStart = m_tokenEnd = m_tokenBegin = m_pos;
        m_tokenInText = false;
        return;
      case ';': {
        // The field must be passed as a whole, or a line inside it that begins with "loop_" or
        // "data_" would be taken for a keyword. It ends at a semicolon alone on its line.
        const int64_t fieldLine = m_line;
        for (;;) {
          while (*m_pos && !IsLineEnd(*m_pos)) ++m_pos;
          if (*m_pos == 0) ThrowAtLine("incomplete multiline data value", fieldLine);
          SkipLineEnd();
          if (m_pos[0] == ';' && (m_pos[1] == 0 || IsLineEnd(m_pos[1]))) break;
        }
        ++m_pos;
        continue;
      }
      case '_':
        if (stopAtDataNames) {
          AdvanceToken();
          return;
        }
        continue;
      case 'd':
        if (std::strncmp(line + 1, "ata_", 4) == 0) {
          AdvanceToken();
          return;
        }
        continue;
      case 'g':
        if (std::strncmp(line + 1, "lobal_", 6) == 0) {
          m_token = CIF_GLOBAL;
          m_tokenInText = false;
          m_tokenBegin = line;
          m_pos = line + 7;
          return;
        }
        continue;
      case 'l':
        // line[5] may be read because the match has shown that none of the five bytes before it is
        // the closing NUL.
        if (std::strncmp(line + 1, "oop_", 4) == 0 && IsSpace(line[5])) {
          AdvanceToken();
          return;
        }
        continue;
      case 's':
        if (std::strncmp(line + 1, "ave_", 4) == 0 ||
            (std::strncmp(line + 1, "top_", 4) == 0 && IsSpace(line[5]))) {
          AdvanceToken();
          return;
        }
        continue;
      default: continue;
    }
  }
}

}  // namespace Molecular
