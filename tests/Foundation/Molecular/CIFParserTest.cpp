// The CIF tokenizer and category walk on small texts, mapped files of every
// size, and the real mmCIF files of Biopython's tests against gemmi's count.

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Molecular/CIFParser.h"
#include "support/TestSupport.h"

namespace {

using Molecular::CIFColumnReader;
using Molecular::CIFParser;
using Molecular::CIFTokenKind;

// The tokenizer alone, recording every value.
class TokenProbe : public CIFParser {
 public:
  // Drives the tokenizer by hand, without the category walk. The block name defaults to a
  // non-empty one because a text field is refused while the block has no name; passing "" brings
  // that error out.
  std::vector<std::string> Tokens(const std::string& text, const std::string& block = "b") {
    m_text = text.c_str();
    Reset(text.c_str());
    m_blockName = block;
    m_storeValues = true;
    std::vector<std::string> out;
    // Ends only at the end-of-input token or by an exception. An exception discards the tokens
    // gathered so far, which is why a failing case lists its message and nothing else.
    for (;;) {
      AdvanceToken();
      if (m_token == Molecular::CIF_END_OF_INPUT) break;
      std::string shown = Molecular::CIFTokenDisplayName(m_token);
      if (m_token == Molecular::CIF_DATA_VALUE || m_token == Molecular::CIF_DATA_NAME ||
          m_token == Molecular::CIF_DATA_BLOCK) {
        // Only these three kinds carry text of their own. The range is half-open, so the name
        // after "data_" may be empty and then shows as "data_ block:".
        shown += ":" + std::string(m_tokenStart, m_tokenEnd);
      }
      out.push_back(shown);
    }
    // The final line number shows how many line ends were counted: ";\nline1\nline2\n;\n" has
    // four, so the count that began at 1 ends at 5.
    out.push_back("line " + std::to_string(m_line));
    return out;
  }
};

// Turns success and failure into one comparable string, so a test can expect "(no error)" just as
// it expects a message. Exceptions not derived from std::exception pass through and fail the test.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Each case holds either the whole token list followed by its line count, or the single message of
// the exception that stopped it.
TEST(CIFTokenizer, TextsGiveTheirTokens) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> tokens;  // or one message
  };
  // A quote closes a value only before white space: in 'it's' the quote before the s is kept, and
  // the one before the blank ends the value. Line ends inside text fields and comments count
  // towards the line as well, and CR LF counts once.
  const std::vector<Case> cases = {
      {"a quote followed by a letter belongs to the value",
       "'it's' \"a\"b\" x\n",
       {"data value:it's", "data value:a\"b", "data value:x", "line 2"}},
      {"a quoted value ending the text is unterminated",
       "x\n'abc'",
       {"unterminated string near line 2"}},
      {"a quote runs to the line end", "'abc\n'", {"unterminated string near line 1"}},
      {"text field whose first line is only ';'",
       ";\nline1\nline2\n;\n",
       {"data value:\nline1\nline2", "line 5"}},
      {"text field closed by '; word'",
       ";first\nsecond\n; word\n",
       {"data value:first\nsecond", "data value:word", "line 4"}},
      {"CR LF and lone CR count once each, after comments too",
       "# comment\r\n;a\r\nb\r\n;\r\r_name v\r\n'x",
       {"unterminated string near line 7"}},
      {"a text field needs a named block",
       "\n;abc\n;\n",
       {"string outside of data block near line 2"}},
      {"incomplete text field", "x\n;abc\n", {"incomplete multiline data value near line 2"}},
      {"keywords in any case",
       "DATA_abc LOOP_ loop_x Global_ save_f STOP_ data_",
       {"data_ block:abc", "loop_ keyword", "data value:loop_x", "global_ keyword", "save_ frame",
        "stop_ keyword", "data_ block:", "line 1"}},
      {"brackets alone, and inside a word",
       "[a a[b ]",
       {"unquoted left square bracket", "data value:a", "data value:a[b",
        "unquoted right square brecket", "line 1"}},
      {"data names and ';' or '#' inside words",
       "_Atom_Site.Cartn_X a;b c#d\n",
       {"data name:Atom_Site.Cartn_X", "data value:a;b", "data value:c#d", "line 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TokenProbe probe;
    const bool failing =
        c.tokens.size() == 1 && c.tokens[0].find(" near line ") != std::string::npos;
    if (failing) {
      // The case is picked by the words "named block" in its description. Rewording that
      // description would run it with block "b" and lose the error it expects.
      const std::string block =
          std::string(c.what).find("named block") != std::string::npos ? "" : "b";
      EXPECT_EQ(Message([&] { probe.Tokens(c.text, block); }), c.tokens[0]);
    } else {
      EXPECT_EQ(probe.Tokens(c.text), c.tokens);
    }
  }
}

// A client reading every row of its categories into text lines.
struct Collector {
  // The handlers registered by Want capture this object's address, so a Collector must stay where
  // it is once Want has been called.
  CIFParser parser;
  std::vector<std::string> log;

  // Registers a handler that writes one log line per row, with the values in the order of items
  // rather than the order of the columns in the text.
  void Want(const std::string& category, const std::vector<std::string>& items,
            const std::vector<std::string>& dependencies = {}) {
    parser.AddCategoryHandler(
        category,
        [this, category, items] {
          std::vector<CIFColumnReader> readers(items.size());
          // "-" stands for an item that delivered no value, which keeps it apart from values that
          // were read.
          std::vector<std::string> row(items.size(), "-");
          for (size_t i = 0; i < items.size(); ++i) {
            // An absent column gives -1 instead of an exception, and its reader then delivers
            // nothing. The text "_atom.id 7" in a loop without Cartn_X therefore logs "atom: 7 -".
            readers[i].column = parser.FindColumn(items[i], false);
            readers[i].wantsEnd = true;
            // The characters are copied at once into the row. The index is captured by value
            // because the loop variable is gone by the time ReadRow makes the call.
            readers[i].readValueRange = [&row, i](const char* b, const char* e) {
              row[i].assign(b, e);
            };
          }
          while (parser.ReadRow(readers)) {
            std::string line = category + ":";
            for (std::string& value : row) {
              line += " " + value;
              // Put back after each row, so a value not delivered for the next row cannot show the
              // previous one.
              value = "-";
            }
            log.push_back(line);
          }
        },
        dependencies);
  }
  // Rows logged before an error stay in the log, so a test can check both the message and how far
  // the parse came.
  std::string Parse(const std::string& text) {
    return Message([&] { parser.ParseCIFText(text.c_str()); });
  }
};

TEST(CIFCategories, RowsReachTheirHandlers) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> log;
    std::string message = "(no error)";
  };
  // The unhandled loop with a short last row gives no error, while the same shortage in "atom"
  // does, after its complete first row was delivered. In the case of "_cell_length_a" the category
  // is found as "cell", but neither "a" nor "b" is among its items, hence "cell: - -".
  const std::vector<Case> cases = {
      {"a loop and single items",
       "#\\#CIF_1.1\ndata_x\nloop_\n_atom.id\n_atom.Cartn_X\n1 2.5\n'3' ;x\n#\n_cell.a 10\n_cell.b "
       "'x y'\n",
       {"atom: 1 2.5", "atom: 3 ;x", "cell: 10 x y"}},
      {"a text field as a value",
       "data_x\nloop_\n_atom.id\n_atom.Cartn_X\n1\n;\nab\n;\n",
       {"atom: 1 \nab"}},
      {"underscore names cut to the registered category",
       "data_x\n_cell_length_a 5\n_cell_length_b 6\n",
       {"cell: - -"}},
      {"data_ with an empty name, then a text field",
       "data_\n_cell.a\n;text\n;\n",
       {},
       "string outside of data block near line 3"},
      {"'loop_x' at the top level", "data_x\nloop_x\n", {}, "unexpected data value near line 2"},
      {"'LOOP_' is a loop", "data_x\nLOOP_\n_atom.id\n7\n", {"atom: 7 -"}},
      {"'[a' at the top level",
       "data_x\n[a\n",
       {},
       "left square bracket is illegal outside of quotes in CIF 1.1 near line 2"},
      {"'a[b' as a value", "data_x\n_cell.a a[b\n", {"cell: a[b -"}},
      {"a mixed-category loop",
       "data_x\nloop_\n_atom.id\n_cell.a\n1 2\n",
       {},
       "loop_ may only be for one category near line 4"},
      {"a category differing in case only",
       "data_x\nloop_\n_atom.id\n_ATOM.Cartn_X\n1 2\n",
       {},
       "loop_ may only be for one category near line 4"},
      {"a short last row",
       "data_x\nloop_\n_atom.id\n_atom.Cartn_X\n1 2\n3\n",
       {"atom: 1 2"},
       "not enough data values, found End of input near line 7"},
      {"a short last row of an unhandled loop", "data_x\nloop_\n_other.a\n_other.b\n1 2\n3\n", {}},
      {"a value missing after a name",
       "data_x\n_cell.a\n_cell.b 2\n",
       {},
       "expected data value after data name, not data name near line 3"},
      {"a loop without names",
       "data_x\nloop_\n1\n",
       {},
       "expected data name after loop_, not data value near line 3"},
      {"stop_", "data_x\nstop_\n", {}, "unexpected stop_ keyword near line 2"},
      {"global_", "global_\n", {}, "unexpected global_ keyword near line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Collector collector;
    // Items are asked for in lower case and match "Cartn_X" in the text. Category names within one
    // loop are compared more strictly: "_atom" and "_ATOM" count as two.
    collector.Want("atom", {"id", "cartn_x"});
    collector.Want("cell", {"a", "b"});
    EXPECT_EQ(collector.Parse(c.text), c.message);
    EXPECT_EQ(collector.log, c.log);
  }
}

TEST(CIFCategories, DeferredCategoryFollowsItsDependency) {
  // In the first text the conn rows come before the atom rows, yet they must be logged after them.
  // In the second the two blocks are kept apart: conn 5 is delivered before atom 7.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"data_x\nloop_\n_conn.id\n1\n2\n_atom.id 9\n", {"atom: 9", "conn: 1", "conn: 2"}},
      // Handed over at the next data block, before the new block's data.
      {"data_x\n_conn.id 5\n_atom.id 6\ndata_y\n_atom.id 7\n_conn.id 8\n",
       {"atom: 6", "conn: 5", "atom: 7", "conn: 8"}},
  };
  for (const auto& [text, log] : cases) {
    Collector collector;
    collector.Want("atom", {"id"});
    // "atom" is registered first because a dependency has to be known when it is named.
    collector.Want("conn", {"id"}, {"atom"});
    EXPECT_EQ(collector.Parse(text), "(no error)");
    EXPECT_EQ(collector.log, log) << text;
  }
  CIFParser parser;
  // This parser has no "atom" handler yet, so naming it as a dependency is a logic_error.
  EXPECT_THROW(parser.AddCategoryHandler("conn", [] {}, {"atom"}), std::logic_error);
  EXPECT_EQ(Message([&] { parser.AddCategoryHandler("atom", nullptr); }),
            "missing category callback");
}

TEST(CIFCategories, ColumnsAndParsesInSequence) {
  CIFParser parser;
  // Columns exist only while a handler runs, so a lookup outside one throws even before any text
  // was given.
  EXPECT_EQ(Message([&] { parser.FindColumn("id", true); }),
            "must be parsing a table before getting a column position");
  std::vector<CIFColumnReader> none;
  EXPECT_EQ(Message([&] { parser.ReadRow(none); }), "no values available near line 1");

  // Starts at -2 because -1 is the result for an absent column; a handler that never ran can then
  // be told from a failed lookup.
  int32_t found = -2;
  std::string missing;
  parser.AddCategoryHandler("atom_site", [&] {
    found = parser.FindColumn("cartn_x", true);
    EXPECT_EQ(parser.FindColumn("absent", false), -1);
    missing = Message([&] { parser.FindColumn("absent", true); });
    // A parse inside a parse is refused.
    EXPECT_EQ(
        Message([&] { parser.ParseCIFText("data_y\n"); }).rfind("Already parsing near line ", 0),
        0u);
  });
  parser.ParseCIFText("data_x\n_Atom_Site.id 1\n_Atom_Site.Cartn_X 2\n");
  // Positions count from zero in the order of the text: id is 0, Cartn_X is 1.
  EXPECT_EQ(found, 1);
  EXPECT_EQ(missing, "Missing column 'absent' near line 4");

  // A parse that threw leaves the parser ready for the next one.
  EXPECT_EQ(Message([&] { parser.ParseCIFText("data_x\n'open"); }),
            "unterminated string near line 2");
  // Cleared so the next check proves the handler ran again. Handlers stay registered between
  // parses, and with cartn_x as the only item its position is now 0.
  found = -2;
  EXPECT_EQ(Message([&] { parser.ParseCIFText("data_x\n_atom_site.cartn_x 3\n"); }), "(no error)");
  EXPECT_EQ(found, 0);
}

TEST(CIFCategories, MappedFilesOfEverySize) {
  VelmoraTest::TempDir tmp;
  // Sizes around a page: the byte after the file sometimes starts a page.
  for (size_t size : {size_t(16), size_t(4095), size_t(4096), size_t(4097), size_t(8192)}) {
    // The part before the value is 15 bytes, so 15 + (size - 16) + 1 gives exactly size. The value
    // runs up to the last byte with no line end behind it; at 4096 and 8192 no spare bytes of a
    // page follow it either.
    const std::string text = "data_x\n_cell.a " + std::string(size - 16, 'v') + "w";
    ASSERT_EQ(text.size(), size);
    const auto path = tmp / ("f" + std::to_string(size) + ".cif");
    VelmoraTest::WriteFileBytes(path, text);
    Collector collector;
    collector.Want("cell", {"a"});
    EXPECT_EQ(Message([&] { collector.parser.ParseCIFFile(path.string()); }), "(no error)");
    // Skipping the 15 bytes leaves the value alone; for size 16 that is just "w".
    EXPECT_EQ(collector.log, std::vector<std::string>{"cell: " + text.substr(15)}) << size;
  }
  // An empty file is a text without data, not an error.
  VelmoraTest::WriteFileBytes(tmp / "empty.cif", "");
  Collector empty;
  EXPECT_EQ(Message([&] { empty.parser.ParseCIFFile((tmp / "empty.cif").string()); }),
            "(no error)");
  CIFParser parser;
  // The message joins the step that failed with the system's own reason for it.
  EXPECT_EQ(Message([&] { parser.ParseCIFFile((tmp / "absent.cif").string()); }),
            "opening file for reading: No such file or directory");
}

TEST(CIFCategories, RealFilesAndRandomBytes) {
  VelmoraTest::TempDir tmp;
  for (const char* id : {"1A8O", "1LCD", "2BEG", "2XHE"}) {
    const std::string source =
        std::string("/usr/share/doc/python-biopython-doc/Tests/PDB/") + id + ".cif.gz";
    const std::string path = (tmp / (std::string(id) + ".cif")).string();
    // An assertion, because a failed unpacking would leave an empty or partial file and make the
    // count below meaningless.
    ASSERT_EQ(VelmoraTest::RunCommand("gzip -dc '" + source + "' > '" + path + "'").status, 0);
    // The Python print ends its output with a line feed, which is why the comparison below adds
    // "\n" to the row count.
    const auto count = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import gemmi,sys; b=gemmi.cif.read(sys.argv[1]).sole_block();"
        " print(len(b.find_values('_atom_site.id')))\" '" +
        path + "'");
    ASSERT_EQ(count.status, 0);
    CIFParser parser;
    size_t rows = 0;
    std::vector<CIFColumnReader> readers(1);
    parser.AddCategoryHandler("atom_site", [&] {
      readers[0].column = parser.FindColumn("id", true);
      // The value itself is not needed; rows are counted by the successful ReadRow calls.
      readers[0].readValue = [](const char*) {};
      while (parser.ReadRow(readers)) ++rows;
    });
    parser.ParseCIFFile(path);
    EXPECT_EQ(std::to_string(rows) + "\n", count.output) << id;
  }

  // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(1 + random() % 2000, 'x');
    const char alphabet[] = "data_loop_ _a.b _c_d ; ' \" \n\r\t#[]xyz0";
    for (char& b : bytes) {
      // Every third round draws from all byte values, including zero, which ends the text early
      // because it is passed as a C string. The other rounds draw single characters from the
      // alphabet; subtracting 1 leaves out its terminating zero.
      b = round % 3 == 0 ? static_cast<char>(random()) : alphabet[random() % (sizeof alphabet - 1)];
    }
    Collector collector;
    collector.Want("a", {"b", "c"});
    // With a dependency registered, the random texts can also reach the path that holds a category
    // back.
    collector.Want("c", {"d"}, {"a"});
    collector.Parse(bytes);  // an error or not, never a crash
  }
}

}  // namespace
