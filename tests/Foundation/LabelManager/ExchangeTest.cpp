// The label-name file: its exact bytes, reading it back into the same and
// into an empty project, the line ends and field forms it accepts, the keys
// it makes, and files that are refused whole (NUL bytes, bytes that are not
// UTF-8, a name too long for the keys, a 10 MB line, a missing file).
#include <fstream>

#include "LabelTestSupport.h"

namespace {

using LabelTest::Fixture;

class LabelNames : public Fixture {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = m_dir.Path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The stored names (key suffix after "labels::" and value), one a line.
  std::string Names() {
    std::string names;
    const std::string dump = Store("dump");
    for (size_t at = 0; at < dump.size();) {
      const size_t end = dump.find('\n', at);
      const std::string line = dump.substr(at, end - at + 1);
      if (line.rfind("labels::", 0) == 0) names += line.substr(8);
      at = end + 1;
    }
    return names;
  }
  // A second project store without names.
  ProjectIO::DBAccessor EmptyStore(const char* name) {
    ProjectIO::DBAccessor db;
    OpenStore(db, m_dir.Path() / name);
    return db;
  }
  std::vector<std::string> Ingested(const std::string& bytes) {
    ProjectIO::DBAccessor db = EmptyStore("other");
    LabelManager manager(nullptr);
    manager.InjectDB(db);
    EXPECT_TRUE(manager.IngestCSV(Write("in.csv", bytes)));
    manager.LoadLabelsFromDB();
    db.Close();
    std::filesystem::remove_all(m_dir.Path() / "other");
    return manager.GetAvailableLabels();
  }
};

TEST_F(LabelNames, FileHoldsEachNameWithACommaAndReadsBackWithoutDuplicates) {
  const std::filesystem::path empty = m_dir.Path() / "empty.csv";
  EXPECT_TRUE(Labels().DumpCSV(empty.string()));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(empty), "");

  AddNames({"Nucleus", "Axon"});
  const std::filesystem::path file = m_dir.Path() / "names.csv";
  ASSERT_TRUE(Labels().DumpCSV(file.string()));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(file), "Nucleus,\nAxon,\n");

  const std::string before = Names();
  EXPECT_TRUE(Labels().IngestCSV(file.string()));
  EXPECT_EQ(Names(), before) << "every name is already there";
  // Names read in the same second are listed in the byte order of the names.
  EXPECT_EQ(Ingested(VelmoraTest::ReadFileBytes(file)),
            (std::vector<std::string>{"Axon", "Nucleus"}));
}

TEST_F(LabelNames, LineEndsAndFieldsAreReadInEveryForm) {
  const struct {
    const char* bytes;
    std::vector<std::string> names;
  } rows[] = {
      {"Nucleus,\r\nAxon,\r\n", {"Axon", "Nucleus"}},
      {"Nucleus,\nAxon,\n", {"Axon", "Nucleus"}},
      {"Nucleus\rAxon", {"Axon", "Nucleus"}},
      {"Nucleus, ,Axon,Nucleus", {"Axon", "Nucleus"}},
      {"  Cell body \t,\n\n,,\n", {"Cell body"}},
      {"", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(Ingested(row.bytes), row.names);
  }
}

TEST_F(LabelNames, NameWithACommaIsWrittenAsItIsAndComesBackAsTwo) {
  Store("name '2024-03-01T09:15:00Z' 'a,b'");
  const std::filesystem::path file = m_dir.Path() / "names.csv";
  ASSERT_TRUE(Labels().DumpCSV(file.string()));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(file), "a,b,\n");
  EXPECT_EQ(Ingested("a,b,\n"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LabelNames, NamesReadInOneSecondGetKeysOfTheirOwnAndPlacedLabelsStay) {
  Labels().LoadLabels({"Axon"});
  Labels().PlaceLabel(glm::vec3(1, 2, 3), 0.001f);
  const size_t placedBefore = Labels().GetPlacedLabels().size();
  ASSERT_TRUE(Labels().IngestCSV(Write("two.csv", "Beta,Alpha\n")));
  EXPECT_EQ(Labels().GetPlacedLabels().size(), placedBefore);
  EXPECT_EQ(Labels().GetAvailableLabels(), std::vector<std::string>{"Axon"})
      << "the lists change only at the next load";
  const std::string names = Names();
  // Two lines "<time>Alpha | name Alpha" and "<time>Beta | name Beta", same
  // time, the name making the keys distinct.
  const size_t split = names.find('\n');
  ASSERT_NE(split, std::string::npos);
  const std::string first = names.substr(0, split);
  const std::string second = names.substr(split + 1);
  ASSERT_GE(first.size(), 20u);
  EXPECT_EQ(first.substr(0, 20), second.substr(0, 20));
  EXPECT_EQ(first.substr(20), "Alpha | name Alpha");
  EXPECT_EQ(second.substr(20), "Beta | name Beta\n");
  EXPECT_EQ(first[19], 'Z');
  EXPECT_EQ(first[10], 'T');
  EXPECT_NE(Store("dump").find("labelInstancesScaledLeadEnabled::Axon"), std::string::npos);
}

TEST_F(LabelNames, BadFilesAddNothing) {
  const size_t most = LabelRecords::MaxTextBytes("default");
  std::string invalid = "Good,\nBad\xC3\x28name,\n";
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } rows[] = {
      {"NUL byte", std::string("Good,\nNu\0cleus,\n", 16), "NUL"},
      {"not UTF-8", invalid, "not UTF-8"},
      {"overlong UTF-8", "Good,\n\xC0\xAF,\n", "not UTF-8"},
      {"surrogate", "Good,\n\xED\xA0\x80,\n", "not UTF-8"},
      {"name one byte too long", "Good,\n" + std::string(most + 1, 'x') + ",\n", "more than"},
      {"10 MB line", "Good," + std::string(10 << 20, 'y') + "\n", "more than"},
  };
  const std::string before = Store("hash");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LabelTest::LogCapture log;
    EXPECT_FALSE(Labels().IngestCSV(Write("bad.csv", row.bytes)));
    EXPECT_NE(log.Text().find(row.message), std::string::npos) << log.Text().substr(0, 400);
    EXPECT_NE(log.Text().find("bad.csv"), std::string::npos) << "the file is named";
    EXPECT_LT(log.Text().size(), 2000u) << "a long name is shown shortened";
    EXPECT_EQ(Store("hash"), before) << "nothing was stored";
  }
  EXPECT_FALSE(Labels().IngestCSV((m_dir.Path() / "missing" / "names.csv").string()));
  EXPECT_EQ(Store("hash"), before);
  // The longest name that fits is taken whole.
  ASSERT_TRUE(Labels().IngestCSV(Write("long.csv", std::string(most, 'x') + ",\n")));
  Labels().LoadLabelsFromDB();
  EXPECT_EQ(Labels().GetAvailableLabels(), std::vector<std::string>{std::string(most, 'x')});
}

}  // namespace
