#pragma once
// A reader of CIF 1.1 text (data blocks, data names, values, loops) that
// hands the data of selected categories to handlers registered by its client.
//
// The client registers one handler per wanted category. The text is
// tokenized in one pass; when a category's data starts (a loop, or a run of
// single items), its handler runs, asks for column positions with
// FindColumn and pulls the rows with ReadRow, receiving each wanted value as
// a pointer range into the text (loop rows, never copied) or into the
// parser's copy (single items). Unhandled categories are skipped without
// copying anything. A handler may name categories it depends on: its
// category is then put off until they have been handled in the same data
// block, and replayed at the next data block, global_, save_ or the end.
//
// Every failure is an exception. Syntax errors are std::runtime_error whose
// text ends in " near line N" (CR LF, LF and a lone CR each count as one line
// end). Each parse starts from a clean state, also after one that threw.
//
// Threads: one parse at a time per object; handlers run inside it.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Molecular {

enum CIFTokenKind {
  CIF_START_OF_INPUT = 0,
  CIF_DATA_BLOCK = 1,
  CIF_GLOBAL = 2,
  CIF_LOOP = 3,
  CIF_SAVE_FRAME = 4,
  CIF_STOP = 5,
  CIF_DATA_NAME = 6,
  CIF_DATA_VALUE = 7,
  CIF_LEFT_BRACKET = 8,
  CIF_RIGHT_BRACKET = 9,
  CIF_END_OF_INPUT = 10,
};

// The name a token kind has in error messages.
const char* CIFTokenDisplayName(CIFTokenKind kind);

// One wanted column of ReadRow.
struct CIFColumnReader {
  int32_t column = -1;  // from FindColumn; -1 for an absent optional column
  bool wantsEnd = false;
  // When wantsEnd is false: the value's start; the value is not terminated,
  // so the callback reads only as far as its own syntax goes.
  std::function<void(const char*)> readValue;
  // When wantsEnd is true: the value's start and end (exclusive).
  std::function<void(const char*, const char*)> readValueRange;
};

class CIFParser {
 public:
  using CategoryHandler = std::function<void()>;

  CIFParser() = default;
  virtual ~CIFParser() = default;
  CIFParser(const CIFParser&) = delete;
  CIFParser& operator=(const CIFParser&) = delete;

  // Registers the handler of a category (names compared in lower case).
  // Every dependency must be registered already (std::logic_error); an empty
  // handler is refused (std::runtime_error). A second registration of a name
  // keeps the first handler.
  void AddCategoryHandler(const std::string& name, CategoryHandler handler,
                          const std::vector<std::string>& dependencies = {});

  // Maps the file (path in UTF-8) read-only and parses it. Failures to open
  // or map throw std::runtime_error "<step>: <system message>".
  void ParseCIFFile(const std::string& path);
  // Parses a NUL-terminated text that stays readable for the whole call.
  void ParseCIFText(const char* text);

  // Inside a handler: the index of an item of the current category, or -1
  // for an absent optional one (a required one throws "Missing column").
  int32_t FindColumn(const std::string& name, bool required);
  // Inside a handler: delivers the next row to the readers (sorted by column
  // on the first call); false when the category has no more rows.
  bool ReadRow(std::vector<CIFColumnReader>& readers);
  // Bytes from the start of the text to the read position.
  size_t GetInputOffset() const { return static_cast<size_t>(m_pos - m_text); }

  // Lets the parser rely on the layout of files that declare the PDBx/mmCIF
  // dictionary (newer than 4.0) or list their aligned loops in
  // audit_syntax: rows of aligned loops are cut at the column offsets of
  // their first row, and unhandled data is passed over line by line. A row
  // whose width differs from the first row's throws "PDBx/mmCIF styling
  // lost". Registers the handlers of "audit_conform" and "audit_syntax".
  void RegisterPDBxStyleHandlers();
  // Lets the rows of this category's loops be cut at fixed offsets.
  void MarkFixedWidthCategory(const std::string& name);
  bool IsPDBxStyling() const { return m_pdbxStyling; }

  const std::string& GetVersion() const { return m_version; }
  const std::string& GetBlockName() const { return m_blockName; }

 protected:
  virtual void OnDataBlock(const std::string& name) {}
  virtual void OnSaveFrame(const std::string& name);
  virtual void OnGlobalBlock();
  virtual void OnParseReset() {}
  virtual void OnParseFinished() {}

  // The tokenizer and the category walk, open to subclasses that test or
  // extend them.
  void Reset(const char* text);
  void AdvanceToken();
  void ParseCategories(bool single);
  void OnAuditConform();
  void OnAuditSyntax();
  // The offsets of the current loop's columns measured on its first row,
  // followed by the row width; empty when the row does not begin a line or
  // spans several lines (the loop is then read token by token).
  std::vector<int32_t> ComputeFixedWidthColumns();
  // Passes over lines and leaves the next token found at a line start as the
  // current token: keywords, and data names when stopAtDataNames is set.
  void SkipToKeywordLine(bool stopAtDataNames);
  [[noreturn]] void ThrowAtLine(const std::string& message, int64_t line) const;
  [[noreturn]] void Throw(const std::string& message) const { ThrowAtLine(message, m_line); }

  struct Handler {
    std::string name;
    CategoryHandler handler;
    std::vector<std::string> dependencies;
  };
  struct DeferredPosition {
    const char* position;
    int64_t line;
  };

  std::unordered_map<std::string, Handler> m_handlers;
  std::vector<std::string> m_handlerOrder;
  bool m_parsing = false;
  std::string m_version;
  const char* m_text = nullptr;
  std::string m_blockName;
  std::string m_category;
  std::string m_categoryAsWritten;
  std::vector<std::string> m_columns;
  std::vector<std::string> m_columnsAsWritten;
  std::vector<std::string> m_values;
  bool m_firstRow = false;
  std::unordered_set<std::string> m_handledCategories;
  std::unordered_map<std::string, DeferredPosition> m_deferred;
  bool m_dottedNames = false;
  CIFTokenKind m_token = CIF_START_OF_INPUT;
  const char* m_tokenStart = nullptr;
  const char* m_tokenEnd = nullptr;
  bool m_tokenInText = false;          // the value lies in m_tokenText
  const char* m_tokenBegin = nullptr;  // where the current token's bytes begin
  std::string m_tokenText;
  int64_t m_line = 1;
  const char* m_pos = nullptr;
  bool m_storeValues = false;
  bool m_pdbxStyling = false;
  std::unordered_set<std::string> m_fixedWidthCategories;
  std::vector<int32_t> m_columnOffsets;

 private:
  void ParseLoop(bool single);
  void ParseItems(bool single);
  void ParseDeferredCategories();
  void FinishCategory(bool handled);
  bool IsRegistered(const std::string& lowerName) const;
  bool DependenciesHandled(const std::string& lowerName) const;
  std::string TokenValue() const;
  void SkipLineEnd();
  const char* FixedWidthRowStart() const;
  void ReadFixedWidthRow(std::vector<CIFColumnReader>& readers);
  bool AllCategoriesHandled() const;
};

}  // namespace Molecular
