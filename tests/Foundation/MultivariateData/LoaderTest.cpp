// The multivariate CSV loader and the stored table record: typing and cell
// values, line handling, the record as an independent decoder reads it from
// LevelDB, a store-and-reload that keeps rows whole, and every refusal.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>
#include <glm/vec4.hpp>

#include "Foundation/MultivariateData/Loader.h"
#include "FuzzBodies.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using MVD::Dataset;

// The cells of one row of a table, column by column, as the label shows them.
std::vector<std::string> Row(const Dataset& table, const std::string& key) {
  // The result holds one text per column in table order, so a missing number appears as the
  // printed marker "-3.40282e+38" and a missing text as an empty string.
  std::vector<std::string> cells;
  for (const auto& column : table.GetColumns()) cells.push_back(column->GetText(key));
  return cells;
}

// Keys come out in the order GetNumbers keeps them, which lets callers compare two columns for the
// same rows in the same order.
std::vector<std::string> Keys(const MVD::Column& column) {
  std::vector<std::string> keys;
  for (const auto& [key, number] : column.GetNumbers()) keys.push_back(key);
  return keys;
}

// Notifications are answered by a responder that records them.
class Notifications {
 public:
  // The lambda captures this, so the object has to stay at one address while it is installed. The
  // earlier responder is kept so that the destructor can put it back.
  Notifications() {
    m_previous = SB::Platform::SetMessageBoxResponder([this](const auto& request) {
      texts.push_back(request.text);
      return SB::Platform::MessageBoxResult::Ok;
    });
  }
  // Without this the installed responder would go on pointing at a destroyed object and the next
  // notification would write into it.
  ~Notifications() { SB::Platform::SetMessageBoxResponder(m_previous); }
  std::vector<std::string> texts;

 private:
  SB::Platform::MessageBoxResponder m_previous;
};

// DB() returns the inherited accessor by reference, so a test reads and writes the same database
// that the project's own import, count and delete methods work on.
class TestProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "sample"; }
  ProjectIO::DBAccessor& DB() { return dbAccessor; }
};

// Each test gets its own temporary folder and a newly opened project database inside it, so record
// counts and key lists start from nothing left by another test.
class MultivariateLoader : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a
  // database that did not open.
  void SetUp() override {
    ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::NewProjectOptions()));
  }
  // The file name matters to the callers: the table is later read by the name without its last
  // extension, so "cells.v2.csv" becomes the table "cells.v2".
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path path = tmp / name;
    VelmoraTest::WriteFileBytes(path, text);
    return path;
  }
  bool Ingest(const fs::path& path, bool header = true) {
    return MVD::Loader::IngestFromCSV(project.DB(), path.string(), header);
  }
  Dataset Read(const std::string& name) { return MVD::Loader::ReadDataset(project.DB(), name); }
  // Walks the database and keeps the keys that mention multivariate data in either spelling. The
  // stored axis choice counts too, because its key contains "mvd".
  std::vector<std::string> AllKeys() {
    std::vector<std::string> keys;
    for (ProjectIO::DBIterator it(project.DB(), ""); it.IsValid(); it.Next()) {
      if (it.GetKey().find("mvd") != std::string::npos ||
          it.GetKey().find("multivariateData") != std::string::npos)
        keys.push_back(it.GetKey());
    }
    return keys;
  }

  // Declared before the project so that it is destroyed after it: members go in reverse order, and
  // the database files must outlive the accessor that has them open.
  VelmoraTest::TempDir tmp;
  TestProject project;
};

TEST(MultivariateCSV, TypesColumnsFromTheFirstRowAndReadsEachLineAsOneRow) {
  // Each case gives a text and the complete table expected from it. Names and types are listed by
  // column, and the row keys are line numbers counted from 0 after the header.
  struct Case {
    const char* what;
    std::string text;
    bool header;
    std::vector<std::string> names;
    std::vector<int32_t> types;
    std::map<std::string, std::vector<std::string>> rows;  // key: cells as shown
  };
  // The first data row fixes the number of columns, not the header. In the quotes case the header
  // has three names, but the row x,"a,b",c splits into four cells, so a fourth column with an
  // empty name appears.
  const std::vector<Case> cases = {
      {"types, CRLF, a kept signature, trimmed names",
       "\xEF\xBB\xBF"
       "id , size\t,kind \r\n1,2.5,abc\r\n-3,.5, b \r\n",
       true,
       {"\xEF\xBB\xBFid", "size", "kind"},
       {MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN, MVD::STRING_COLUMN},
       // The final line feed counts a row: missing number, empty text.
       {{"0", {"1", "2.5", "abc"}},
        {"1", {"-3", "0.5", "b"}},
        {"2", {"-3.40282e+38", "-3.40282e+38", ""}}}},
      {"exponents are numbers, a trailing point is not",
       "1e5,3.,1E+2,1e-2\n+7,1e+3,x,1e-2",
       false,
       {"", "", "", ""},
       // The typing pattern has no negative exponent: "1e-2" types a text
       // column.
       {MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN, MVD::STRING_COLUMN},
       {{"0", {"100000", "-3.40282e+38", "100", "1e-2"}},
        {"1", {"7", "1000", "-3.40282e+38", "1e-2"}}}},
      {"a long line is skipped but uses up its number; a short one gets missing cells",
       "a,b,c\n1,2,3\n4,5,6,7\n8,9\n10,11,12",
       true,
       {"a", "b", "c"},
       {MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN},
       {{"0", {"1", "2", "3"}}, {"2", {"8", "9", "-3.40282e+38"}}, {"3", {"10", "11", "12"}}}},
      {"quotes are text and a comma inside them still splits",
       "n,t,u\nx,\"a,b\",c",
       true,
       {"n", "t", "u", ""},
       {MVD::STRING_COLUMN, MVD::STRING_COLUMN, MVD::STRING_COLUMN, MVD::STRING_COLUMN},
       {{"0", {"x", "\"a", "b\"", "c"}}}},
      {"more header names than cells are ignored, fewer leave names empty",
       "a,b\n1,2,3\n",
       true,
       {"a", "b", ""},
       {MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN},
       {{"0", {"1", "2", "3"}}, {"1", {"-3.40282e+38", "-3.40282e+38", "-3.40282e+38"}}}},
  };
  // Each text is parsed into the flat CSVTable and then turned into columns, so the typing, the
  // names and the cell values are checked on the same table that gets stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MVD::CSVTable parsed;
    ASSERT_EQ(MVD::ParseCSV(c.text, c.header, parsed), MVD::CSVStatus::Ok);
    const Dataset table = MVD::ToDataset(parsed, "t");
    std::vector<std::string> names;
    for (const auto& column : table.GetColumns()) names.push_back(column->GetName());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(table.GetTypes(), c.types);
    // Collecting the rows in a map compares the set of keys as well as the cells: a skipped line
    // shows up as an absent key, such as "1" in the case with a long line.
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& key : Keys(*table.GetColumns()[0])) rows[key] = Row(table, key);
    EXPECT_EQ(rows, c.rows);
    // Every column has the same rows.
    for (const auto& column : table.GetColumns())
      EXPECT_EQ(Keys(*column), Keys(*table.GetColumns()[0]));
    // The one-pass record is the record of the columns.
    EXPECT_EQ(MVD::EncodeCSVRecord(parsed, "t"), MVD::EncodeRecord(table));
  }
}

TEST(MultivariateCSV, HeaderOnlyTextsAndShortFirstRows) {
  MVD::CSVTable parsed;
  // Without a final line feed: a table without columns.
  EXPECT_EQ(MVD::ParseCSV("a,b,c", true, parsed), MVD::CSVStatus::Ok);
  // Ok with no types and no rows is a valid outcome, so a caller cannot take Ok to mean that there
  // is data.
  EXPECT_TRUE(parsed.types.empty());
  EXPECT_TRUE(parsed.rows.empty());
  // With one, the empty line is the first data row, and it is too short.
  EXPECT_EQ(MVD::ParseCSV("a,b,c\n", true, parsed), MVD::CSVStatus::TooFewColumns);
  // The width is judged on the first row alone: two cells are below the minimum of three, and the
  // wider second row does not rescue the text.
  EXPECT_EQ(MVD::ParseCSV("1,2\n3,4,5", false, parsed), MVD::CSVStatus::TooFewColumns);
  EXPECT_EQ(MVD::ParseCSV("", false, parsed), MVD::CSVStatus::TooFewColumns);
  MVD::CSVError error;
  EXPECT_EQ(MVD::ParseCSV("a,b,c\n1,2,3\n4,1e39,6", true, parsed, &error),
            MVD::CSVStatus::OutOfRange);
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.cell, 2u);
  EXPECT_EQ(error.text, "1e39");
  EXPECT_TRUE(parsed.types.empty());
}

// Two kinds of bad cell are kept apart: text that is no number is stored as missing, while a
// number too large for the column's type throws.
TEST(MultivariateColumns, ConvertToIntegersAndRefuseNumbersOutOfRange) {
  MVD::FloatColumn f;
  // Conversion to an integer cuts toward zero, so 2.9 gives 2 and -2.9 gives -2 rather than -3.
  f.SetValue("a", "2.9");
  f.SetValue("b", "-2.9");
  EXPECT_EQ(f.GetValueAsInt("a"), 2);
  EXPECT_EQ(f.GetValueAsInt("b"), -2);
  // Written as try and catch instead of EXPECT_THROW because the message is checked too.
  // ADD_FAILURE covers the case in which nothing is thrown.
  try {
    f.GetValueAsInt("c");
    ADD_FAILURE() << "no throw";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Value not found");
  }
  MVD::IntColumn i;
  // The lowest 32-bit value must still be accepted; 99999999999 does not fit in 32 bits and is
  // refused.
  i.SetValue("a", "-2147483648");
  EXPECT_EQ(i.GetValueAsInt("a"), std::numeric_limits<int32_t>::min());
  EXPECT_THROW(i.SetValue("b", "99999999999"), std::out_of_range);
  EXPECT_THROW(f.SetValue("c", "1e39"), std::out_of_range);
  EXPECT_EQ(i.GetValues().count("b"), 0u);  // nothing stored for a refused cell
  MVD::StringColumn s;
  // A text column keeps its cells as written and converts on request, so "12" yields 12 and "x"
  // fails at the conversion, not when it is stored.
  s.SetValue("a", "12");
  s.SetValue("b", "x");
  EXPECT_EQ(s.GetValueAsInt("a"), 12);
  EXPECT_THROW(s.GetValueAsInt("b"), std::invalid_argument);
}

TEST_F(MultivariateLoader, StoresTheRecordThatAnIndependentDecoderReads) {
  const fs::path file =
      Write("cells.v2.csv", "id,size,kind\r\n1,2.5,axon\r\n2,-0.75,soma\r\n3,1e5,axon\r\n4,x,\r\n");
  ASSERT_TRUE(Ingest(file));
  // The table is read back before the database is closed. LevelDB lets one process at a time hold
  // a database, so the accessor has to let go before the Python decoder can open it.
  const Dataset table = Read("cells.v2");
  ASSERT_EQ(table.GetColumnCount(), 3u);
  project.DB().Close();

  // The decoder takes the database folder, the experiment and the table name, and prints the
  // record as JSON, which is then compared with what the loader itself reads.
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/MultivariateData/decode_mvd_record.py")
          .string() +
      " " + (tmp / "db").string() + " default cells.v2");
  ASSERT_EQ(result.status, 0) << result.output;
  Json::Value decoded;
  ASSERT_TRUE(Json::Reader().parse(result.output, decoded)) << result.output;
  EXPECT_EQ(decoded["name"].asString(), "cells.v2");
  EXPECT_EQ(decoded["count"].asInt(), 5);  // the final line feed counts a row
  ASSERT_EQ(decoded["columns"].size(), 3u);
  // Sizes are asserted before any indexing, so a record with too few values ends the test with a
  // clear message.
  for (Json::ArrayIndex c = 0; c < 3; ++c) {
    const Json::Value& column = decoded["columns"][c];
    const MVD::Column& ours = *table.GetColumns()[c];
    SCOPED_TRACE(ours.GetName());
    EXPECT_EQ(column["name"].asString(), ours.GetName());
    EXPECT_EQ(column["type"].asInt(), ours.GetType());
    EXPECT_FLOAT_EQ(column["max"].asFloat(), ours.GetMax());
    EXPECT_FLOAT_EQ(column["min"].asFloat(), ours.GetMin());
    ASSERT_EQ(column["values"].size(), 5u);
    // Position k and key "k" name the same row only because there are fewer than ten rows. From
    // ten on, the key "10" sorts before "2" and the two would drift apart.
    for (Json::ArrayIndex k = 0; k < 5; ++k) {
      const std::string key = std::to_string(k);
      // Text columns are compared by their cell texts, the others by the stored number, which must
      // match exactly because both sides hold the same float.
      if (ours.GetType() == MVD::STRING_COLUMN) {
        EXPECT_EQ(column["values"][k].asString(), ours.GetText(key));
      } else {
        EXPECT_EQ(column["values"][k].asFloat(), ours.GetNumbers()[k].second);
      }
    }
  }
  // 1e5 is a number; the text column counts its categories.
  EXPECT_EQ(decoded["columns"][0]["values"][2].asFloat(), 3.0f);
  EXPECT_EQ(decoded["columns"][1]["values"][2].asFloat(), 100000.0f);
  EXPECT_EQ(decoded["columns"][1]["max"].asFloat(), 100000.0f);
  // The number stored with a category is one less than its occurrences. "axon" is in two rows and
  // gets 1, "soma" is in one and gets 0, and the empty text gets 1 from row 4 and the row after
  // the final line feed.
  Json::Value categories(Json::arrayValue);
  for (auto [text, count] :
       std::vector<std::pair<const char*, int>>{{"", 1}, {"axon", 1}, {"soma", 0}}) {
    Json::Value entry(Json::arrayValue);
    entry.append(text);
    entry.append(count);
    categories.append(entry);
  }
  EXPECT_EQ(decoded["columns"][2]["categories"], categories);
}

// Twelve rows are the point here: with ten or fewer the keys sort alike as text and as numbers,
// and the renumbering would not show.
TEST_F(MultivariateLoader, TwelveRowsComeBackRenumberedWithTheirCellsTogether) {
  std::string text = "row,value,name\n";
  // Every cell of a row is derived from its number, so cells that end up in different rows are
  // noticed. Row 3 reads "3,30.5,cell3".
  for (int r = 0; r < 12; ++r)
    text += std::to_string(r) + "," + std::to_string(r * 10) + ".5,cell" + std::to_string(r) + "\n";
  // The final line feed would otherwise count as a thirteenth row of missing cells.
  text.pop_back();  // exactly twelve rows
  ASSERT_TRUE(Ingest(Write("twelve.csv", text)));
  EXPECT_EQ(project.GetNumberOfMVDPoints("default"), 12);
  const Dataset table = Read("twelve");
  // Stored in key order "0", "1", "10", "11", "2", ...: the old rows 10 and 11
  // are now rows 2 and 3, every row keeping its cells.
  const std::vector<int> oldRow = {0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9};
  // For k = 2 the old row is 10, so the row now keyed "2" must hold "10", "100.5" and "cell10".
  for (int k = 0; k < 12; ++k) {
    const int r = oldRow[k];
    EXPECT_EQ(Row(table, std::to_string(k)),
              (std::vector<std::string>{std::to_string(r), std::to_string(r * 10) + ".5",
                                        "cell" + std::to_string(r)}))
        << "row " << k;
  }
}

TEST_F(MultivariateLoader, RefusalsWriteNothingAndSayWhy) {
  // Installed before the first refusal so that every message box raised below is answered and
  // recorded.
  Notifications notifications;
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(Ingest(tmp / "absent.csv"));
  EXPECT_TRUE(log.Contains(
      "W: Path provided to MVD::Loader::IngestFromCSV could not be used to open file."));
  EXPECT_TRUE(log.Contains("line:"));

  // Exactly one text has been recorded after two refusals, so the absent file is only logged while
  // the narrow one also notifies the user.
  EXPECT_FALSE(Ingest(Write("narrow.csv", "a,b\n1,2\n")));
  ASSERT_EQ(notifications.texts.size(), 1u);
  // rfind with position 0 matches at the start only, so this checks the beginning of the message
  // and leaves its remainder free.
  EXPECT_EQ(
      notifications.texts[0].rfind("CSV must contain at least 3 columns, delimited by commas.", 0),
      0u)
      << notifications.texts[0];

  // Cleared so that the next checks can be met only by what huge.csv logs.
  log.Clear();
  // The row "1,2,3" before the bad cell is valid, yet the key list below must stay empty: the file
  // is refused as a whole.
  EXPECT_FALSE(Ingest(Write("huge.csv", "a,b,c\n1,2,3\n4,5,-1e40\n")));
  EXPECT_TRUE(log.Contains("huge.csv")) << log.Text();
  EXPECT_TRUE(log.Contains("line 3, cell 3")) << log.Text();
  EXPECT_EQ(AllKeys(), std::vector<std::string>{});

  // The layer names a table only once it stands: a refused file leaves the
  // earlier table shown.
  ASSERT_TRUE(
      project.ImportMultivariateDataCSV("default", Write("good.csv", "a,b,c\n1,2,3").string()));
  // huge.csv is still in the folder from the step above. The experiment must go on naming "good"
  // with its single row.
  EXPECT_FALSE(project.ImportMultivariateDataCSV("default", (tmp / "huge.csv").string()));
  EXPECT_EQ(project.DB().GetExperimentValue<std::string>("mvdName", ""), "good");
  EXPECT_EQ(project.GetNumberOfMVDPoints("default"), 1);
  // good.csv was imported a moment ago, so this refusal can come only from the experiment's name.
  EXPECT_FALSE(
      project.ImportMultivariateDataCSV("no such experiment", (tmp / "good.csv").string()));
}

// Two tables are stored in one experiment, and a single delete must remove the records of both
// while the axis record stays.
TEST_F(MultivariateLoader, DeletingTablesKeepsTheAxisChoice) {
  ASSERT_TRUE(
      project.ImportMultivariateDataCSV("default", Write("a.csv", "a,b,c\n1,2,3").string()));
  ASSERT_TRUE(
      project.ImportMultivariateDataCSV("default", Write("b.csv", "a,b,c\n1,2,3\n4,5,6").string()));
  ASSERT_TRUE(project.DB().PutExperimentValue("mvdAxisIndex", glm::ivec4(0, 1, 2, 3)));
  // The count follows the table imported last: b.csv has two rows, a.csv has one.
  EXPECT_EQ(project.GetNumberOfMVDPoints("default"), 2);
  EXPECT_TRUE(project.DeleteMultivariateData("default"));
  EXPECT_EQ(AllKeys(), std::vector<std::string>{"default::mvdAxisIndex"});
  EXPECT_EQ(project.GetNumberOfMVDPoints("default"), 0);
  // Reading a table that is gone gives a dataset without columns instead of an exception.
  EXPECT_EQ(Read("a").GetColumnCount(), 0u);
}

// The decoder must check each count and length against the bytes that remain before it relies on
// them. The table has two columns and two rows, small enough for the offsets to be worked out by
// hand.
TEST(MultivariateRecord, DamagedRecordsAreRefusedBeforeAnythingIsAllocated) {
  auto id = std::make_shared<MVD::FloatColumn>("id");
  auto kind = std::make_shared<MVD::StringColumn>();
  Dataset table("t", {id, kind});
  table.AddRow("0", {"1", "a"});
  table.AddRow("1", {"2", "b"});
  const std::string record = MVD::EncodeRecord(table);
  ASSERT_EQ(MVD::EncodeRecord(MVD::DecodeRecord(record)), record);
  // Every cut of the record ends early.
  for (size_t size = 0; size < record.size(); ++size)
    EXPECT_THROW(MVD::DecodeRecord(std::string_view(record).substr(0, size)), std::runtime_error)
        << size;
  // Counts that claim more than the bytes hold: columns, types, values of
  // the first column (after count 4, name "t" 5, type count 4, types 8, name
  // "id" 6 bytes), a string's length.
  const auto inflated = [&](size_t at, int32_t count) {
    std::string bytes = record;
    std::memcpy(bytes.data() + at, &count, sizeof count);
    return bytes;
  };
  // Offset 27 is 4 + 5 + 4 + 8 + 6. Besides counts that are too large, a negative count and one
  // type for two columns have to be refused.
  for (const std::string& bytes : {inflated(0, 0x7fffffff), inflated(9, 0x7fffffff), inflated(9, 1),
                                   inflated(27, 100000000), inflated(27, -1), inflated(4, 1000)}) {
    EXPECT_THROW(MVD::DecodeRecord(bytes), std::runtime_error);
  }
}

// Every seed and every kept regression input of the two fuzz targets runs
// through the target's checks (which abort on a fault); the folders are
// part of the tree, and each seed is an input the readers accept, so the
// checks past the parsing run on them.
TEST(MultivariateFuzzInputs, SeedsAndKeptInputsPassTheFuzzChecks) {
  for (const char* folder : {"fuzz/seeds/mvd-csv", "fuzz/regressions/mvd-csv",
                             "fuzz/seeds/mvd-record", "fuzz/regressions/mvd-record"}) {
    SCOPED_TRACE(folder);
    const fs::path path = VelmoraTest::SourceDir() / folder;
    // Asserted first because iterating over a folder that does not exist would throw instead of
    // naming it.
    ASSERT_TRUE(fs::is_directory(path));
    const bool csv = std::string(folder).find("csv") != std::string::npos;
    const bool seeds = std::string(folder).find("seeds") != std::string::npos;
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(path)) {
      SCOPED_TRACE(entry.path().filename().string());
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      if (csv) {
        VelmoraFuzz::MVDTableCSVOneInput(data, bytes.size());
      } else {
        VelmoraFuzz::MVDTableRecordOneInput(data, bytes.size());
      }
      ++inputs;
      // Kept regression inputs may be refused by the readers; they only have to get through the
      // target's checks. Seeds must also be accepted.
      if (!seeds) continue;
      if (csv) {
        // Guards the next lines, which read the first byte and skip it.
        ASSERT_FALSE(bytes.empty());
        MVD::CSVTable table;
        // The first byte is an option and not text: its lowest bit says whether there is a header.
        // A leading '1' (0x31) means a header, '0' (0x30) means none.
        EXPECT_EQ(MVD::ParseCSV(std::string_view(bytes).substr(1), (data[0] & 1) != 0, table),
                  MVD::CSVStatus::Ok);
        EXPECT_FALSE(table.rows.empty());
      } else {
        EXPECT_NO_THROW(MVD::DecodeRecord(bytes));
      }
    }
    // An empty folder would otherwise pass without having checked anything.
    EXPECT_GT(inputs, 0);
  }
}

}  // namespace
