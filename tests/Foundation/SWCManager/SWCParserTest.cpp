// The SWC text parser and generator: a table of texts with the graph or the
// messages they give, stream and file reads against the text read, and the
// parents the generator gives edges in any order, loops included.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/SWCManager/SWCParser.h"
#include "support/TestSupport.h"

namespace {

// Checks the SWC text format in both directions. Reading tests give a text to the parser and
// compare the ids, roots, edges and comments of the graph it fills, along with the error buffer.
// The same input also goes through the stream and file entry points, which have to agree with the
// text read. Writing tests start from a hand-made graph, compare the generated text exactly, and
// finish with a file that is written and read back. Two kinds of state matter: a read replaces the
// graph it is given, while a parser keeps its messages from one read to the next.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  std::vector<int64_t> ids;
  std::vector<int64_t> roots;
  std::vector<std::pair<int64_t, int64_t>> edges;
  std::vector<std::string> meta;
  std::string message;  // the whole error buffer after the read
};

// Keeps the order in which the parser stored the edges, so a comparison with the expected list
// also fails when edges are right but reordered.
std::vector<std::pair<int64_t, int64_t>> EdgePairs(const SWCP::Graph& graph) {
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (const SWCP::Edge& e : graph.edges) pairs.emplace_back(e.idParent, e.idChild);
  return pairs;
}

// The order is that of the graph, so tests comparing the result also check that vertices follow
// the order of their records.
std::vector<int64_t> Ids(const SWCP::Graph& graph) {
  std::vector<int64_t> ids;
  for (const SWCP::Vertex& v : graph.vertices) ids.push_back(v.id);
  return ids;
}

TEST(SWCParser, TextTable) {
  // Shared by two cases that fail on the same field for different reasons: a letter where the
  // radius belongs, and a text that ends before it.
  const std::string wrongRadius =
      ", wrong radius. You need to specify a radius as a float value.\n";
  const std::vector<ParseCase> cases = {
      {"empty", "", true, {}, {}, {}, {}, ""},
      {"blank lines", "   \n\t\n\r\n\r", true, {}, {}, {}, {}, ""},
      {"comments", "#\n# OFFSET 1 2 3\r\n#x", true, {}, {}, {}, {"", " OFFSET 1 2 3", "x"}, ""},
      {"root and child",
       "1 1 0 0 0 1 -1\n2 3 1.5 2.5 3.5 0.5 1",
       true,
       {1, 2},
       {1},
       {{1, 2}},
       {},
       ""},
      {"octal and hex ids",
       "010 1 0 0 0 1 -1\n0x10 1 0 0 0 1 010\n",
       true,
       {8, 16},
       {8},
       {{8, 16}},
       {},
       ""},
      {"two records on one line",
       "1 1 0 0 0 1 -1 2 1 0 0 0 1 1\n",
       true,
       {1, 2},
       {1},
       {{1, 2}},
       {},
       ""},
      {"letter after a record",
       "1 1 0 0 0 1 -1 x\n",
       false,
       {1},
       {1},
       {},
       {},
       "Error at line: 1, unexpected symbol:x\n"},
      {"letter on line 3",
       "# a\n1 1 0 0 0 1 -1\n\nx",
       false,
       {1},
       {1},
       {},
       {" a"},
       "Error at line: 4, unexpected symbol:x\n"},
      {"bad type",
       "1 t 0 0 0 1 -1\n",
       false,
       {},
       {},
       {},
       {},
       "Error at line: 1, wrong type. You need to specify a type as an integer value.\n"
       "Error at line: 1, unexpected symbol:t\n"},
      {"bad coordinates",
       "1 1 0 y 0 1 -1\n",
       false,
       {},
       {},
       {},
       {},
       "Error at line: 1, wrong coordinates. You need to specify coordinates as three double "
       "values.\nError at line: 1, unexpected symbol:y\n"},
      {"bad radius",
       "1 1 0 0 0 abc -1\n",
       false,
       {},
       {},
       {},
       {},
       "Error at line: 1" + wrongRadius + "Error at line: 1, unexpected symbol:a\n"},
      {"bad parent",
       "1 1 0 0 0 1 -\n",
       false,
       {},
       {},
       {},
       {},
       "Error at line: 1, wrong parent. You need to specify an id of a perent, or -1 if there is "
       "no parent.\nError at line: 1, unexpected symbol:-\n"},
      // Cut short at the end of the text: the field message and a failure,
      // not a success that silently drops the record.
      {"record cut short at the end",
       "1 1 0 0 0 1 -1\n2 1 0 0 0",
       false,
       {1},
       {1},
       {},
       {},
       "Error at line: 2" + wrongRadius},
      // Numbers may run over line breaks; the line counted is where reading
      // stopped.
      {"record over two lines",
       "1 1 0 0\n0 1 -1\n2 ,",
       false,
       {1},
       {1},
       {},
       {},
       "Error at line: 3, wrong type. You need to specify a type as an integer value.\n"
       "Error at line: 3, unexpected symbol:,\n"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser for each case, because the message is compared whole and would otherwise still
    // hold those of earlier cases.
    SWCP::Parser parser;
    SWCP::Graph graph;
    // Leftovers planted on purpose: the case "empty" expects no comments and no roots, so a read
    // that appended to the graph instead of clearing it would fail.
    graph.meta.push_back("stale");
    graph.rootIDs.push_back(99);
    // EXPECT rather than ASSERT, so the partly filled graph and the message are still checked when
    // the result is wrong.
    EXPECT_EQ(parser.ReadSWC(c.text.c_str(), graph), c.ok);
    EXPECT_EQ(Ids(graph), c.ids);
    EXPECT_EQ(graph.rootIDs, c.roots);
    EXPECT_EQ(EdgePairs(graph), c.edges);
    EXPECT_EQ(graph.meta, c.meta);
    EXPECT_EQ(parser.GetErrorMessage(), c.message);
  }
}

TEST(SWCParser, FieldsAndAccumulatedMessages) {
  SWCP::Parser parser;
  SWCP::Graph graph;
  ASSERT_TRUE(parser.ReadSWC("1 1 0 0 0 1 -1\n2 3 1.5 2.5 3.5 0.5 1\n", graph));
  ASSERT_EQ(graph.vertices.size(), 2u);
  // The second record reads "2 3 1.5 2.5 3.5 0.5 1": id, type, three coordinates, radius, parent.
  // The values differ between neighbouring fields, so two swapped fields are noticed.
  EXPECT_EQ(graph.vertices[1].type, 3);
  EXPECT_DOUBLE_EQ(graph.vertices[1].x, 1.5);
  EXPECT_DOUBLE_EQ(graph.vertices[1].y, 2.5);
  EXPECT_DOUBLE_EQ(graph.vertices[1].z, 3.5);
  EXPECT_FLOAT_EQ(graph.vertices[1].radius, 0.5f);
  EXPECT_FALSE(graph.vertices[1].visited);

  // A second read replaces everything, roots included.
  ASSERT_TRUE(parser.ReadSWC("7 1 0 0 0 1 -1\n", graph));
  EXPECT_EQ(Ids(graph), (std::vector<int64_t>{7}));
  EXPECT_EQ(graph.rootIDs, (std::vector<int64_t>{7}));

  // Messages of every failed read stay.
  EXPECT_FALSE(parser.ReadSWC("x", graph));
  EXPECT_FALSE(parser.ReadSWC("\n\ny", graph));
  EXPECT_EQ(parser.GetErrorMessage(),
            "Error at line: 1, unexpected symbol:x\nError at line: 3, unexpected symbol:y\n");
}

// Every number reads as the C conversions read it, whichever path reads it.
TEST(SWCParser, NumbersReadAsTheCConversionsReadThem) {
  // Besides plain decimals the list has a hexadecimal float (0x1p3 is 8), infinity and NaN, a
  // value too large for a double (1e400), one too small (1e-400) and the smallest positive double.
  // A fast path for simple numbers must leave such forms to a full conversion or match it.
  const std::vector<std::string> reals = {"0",
                                          "-0.5",
                                          "-.5",
                                          ".25",
                                          "1e3",
                                          "2.5E-3",

                                          "0x1p3",
                                          "+7",
                                          "inf",
                                          "-nan",
                                          "1e400",
                                          "1e-400",
                                          "007.5",
                                          "123456789.123456789",
                                          "4.9406564584124654e-324"};
  // The two long ids do not fit 64 bits; strtoll clamps them to the largest and the smallest
  // value, and the parser has to do the same instead of wrapping.
  const std::vector<std::string> ids = {
      "1", "-1", "+5", "010", "0x1F", "0", "-0", "99999999999999999999", "-99999999999999999999",
  };
  for (const std::string& real : reals) {
    for (const std::string& id : ids) {
      SCOPED_TRACE(real + " / " + id);
      // The id under test is the first field and the real is x. The parent is a plain -1, so no
      // edge depends on the odd ids.
      const std::string text = id + " 1 " + real + " 0 0 1 -1";
      SWCP::Parser parser;
      SWCP::Graph graph;
      // The result is not looked at here; the vertex count below tells whether the record was
      // taken.
      parser.ReadSWC(text.c_str(), graph);
      char* end = nullptr;
      const double x = std::strtod(real.c_str(), &end);
      const bool wholeReal = *end == '\0';
      char* idEnd = nullptr;
      // Base 0 lets the prefix choose the base: 010 gives 8 and 0x1F gives 31.
      const long long expectedId = std::strtoll(id.c_str(), &idEnd, 0);
      // Guards the table itself: if a conversion stopped early, the expected value would belong to
      // a part of the text.
      ASSERT_TRUE(wholeReal && *idEnd == '\0');  // the cases are whole numbers
      ASSERT_EQ(graph.vertices.size(), 1u) << parser.GetErrorMessage();
      EXPECT_EQ(graph.vertices[0].id, expectedId);
      // NaN is unequal to itself, so it needs its own check.
      if (std::isnan(x)) {
        EXPECT_TRUE(std::isnan(graph.vertices[0].x));
      } else {
        // Exact equality on purpose: a reader that is off by one rounding step must fail.
        EXPECT_EQ(graph.vertices[0].x, x);
      }
    }
  }
}

TEST(SWCParser, StreamAndFileReadsEqualTheTextRead) {
  VelmoraTest::TempDir dir;
  // Longer than several 4,096-byte blocks, with a record across a block edge.
  std::string text = "# generated\n";
  // A line looks like "2 3 0.500000 2 3 1.5 1" and takes more than 20 bytes, so the text passes
  // 40,000 bytes. Vertex 1 is the root and each later one hangs on the one before. The CR LF
  // endings also put two-byte line ends near block edges.
  for (int i = 1; i <= 2000; ++i) {
    text += std::to_string(i) + " 3 " + std::to_string(i * 0.25) + " 2 3 1.5 " +
            std::to_string(i == 1 ? -1 : i - 1) + "\r\n";
  }
  SWCP::Parser parser;
  SWCP::Graph fromText, fromStream, fromFile;
  ASSERT_TRUE(parser.ReadSWC(text.c_str(), fromText));
  std::istringstream stream(text);
  ASSERT_TRUE(parser.ReadSWC(stream, fromStream));
  const std::filesystem::path file = dir / "cell.swc";
  { std::ofstream(file, std::ios::binary) << text; }
  ASSERT_TRUE(parser.ReadSWCFromFile(file.c_str(), fromFile));
  for (const SWCP::Graph* g : {&fromStream, &fromFile}) {
    EXPECT_EQ(Ids(*g), Ids(fromText));
    EXPECT_EQ(EdgePairs(*g), EdgePairs(fromText));
    EXPECT_EQ(g->meta, fromText.meta);
    EXPECT_EQ(g->rootIDs, fromText.rootIDs);
  }
  // The comparisons above would also pass if the three reads had lost the same records; the count
  // rules that out.
  EXPECT_EQ(fromText.vertices.size(), 2000u);

  // A NUL inside a file ends the text: the record it cuts is a failure.
  const std::filesystem::path nul = dir / "nul.swc";
  {
    std::ofstream out(nul, std::ios::binary);
    out << "1 1 0 0 0 1 -1\n2 1 0";
    // Written with put, since streaming a string literal stops at its first NUL.
    out.put('\0');
    // These bytes would complete the record as "2 1 0 0 0 1 1". A reader that skipped the NUL
    // would therefore succeed and add vertex 2, and the checks below would catch it.
    out << " 0 0 1 1\n";
  }
  SWCP::Graph cut;
  SWCP::Parser nulParser;
  EXPECT_FALSE(nulParser.ReadSWCFromFile(nul.c_str(), cut));
  EXPECT_EQ(Ids(cut), (std::vector<int64_t>{1}));
  EXPECT_NE(nulParser.GetErrorMessage().find("wrong coordinates"), std::string::npos);

  // Another parser without earlier messages, so the whole buffer can be compared with one line.
  SWCP::Parser missing;
  const std::string absent = (dir / "absent.swc").string();
  EXPECT_FALSE(missing.ReadSWCFromFile(absent.c_str(), cut));
  EXPECT_EQ(missing.GetErrorMessage(), "Error: Can not open file: " + absent + "\n");
  // On some systems a folder can be opened like a file and fails only when read, so a successful
  // open is not enough to accept it.
  EXPECT_FALSE(missing.ReadSWCFromFile(dir.Path().c_str(), cut));
}

// The parent at index i belongs to vertex i + 1, and -1 means it has none.
struct WriteCase {
  const char* name;
  std::vector<std::pair<int64_t, int64_t>> edges;  // parent, child
  std::vector<int64_t> parents;                    // of vertices 1, 2, 3
  bool ok;
};

// An edge may name its ends the wrong way round. In "reversed second edge" the edge (2, 1) gives
// vertex 1 the parent 2; then (3, 1) finds vertex 1 taken, so 3 gets the parent 1 instead. In
// "parent cycle" the third edge closes a ring: 1 has parent 2, 2 has parent 3 and 3 has parent 1,
// so no vertex is left as a root.
TEST(SWCGenerator, ParentsFromEdges) {
  const std::vector<WriteCase> cases = {
      {"star", {{1, 2}, {1, 3}}, {-1, 1, 1}, true},
      {"reversed second edge", {{2, 1}, {3, 1}}, {2, -1, 1}, true},
      {"chain reversed", {{1, 2}, {3, 2}}, {-1, 1, 2}, true},
      // Reported loops and silent parent cycles both fail now; the text is
      // written all the same.
      {"reported loop", {{1, 2}, {2, 3}, {3, 2}}, {-1, 1, 2}, false},
      {"parent cycle", {{1, 2}, {1, 3}, {2, 3}}, {2, 3, 1}, false},
      {"two-cycle", {{1, 2}, {2, 1}}, {2, 1, -1}, false},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    SWCP::Graph graph;
    // The struct takes id, x, y, z, radius, type, while the text has the type second: vertex 1
    // without a parent becomes " 1 3 0.5 1 2 1.5 -1".
    for (int64_t id : {1, 2, 3}) graph.vertices.push_back(SWCP::Vertex{id, 0.5, 1, 2, 1.5f, 3});
    for (auto [p, ch] : c.edges) graph.edges.push_back(SWCP::Edge{p, ch});
    SWCP::Generator generator;
    // Old content shows that Write replaces the string rather than appending to it.
    std::string text = "old";
    EXPECT_EQ(generator.Write(text, graph), c.ok);
    std::string expected;
    for (int i = 0; i < 3; ++i) {
      expected +=
          " " + std::to_string(i + 1) + " 3 0.5 1 2 1.5 " + std::to_string(c.parents[i]) + "\n";
    }
    EXPECT_EQ(text, expected);
    // Compared whole, so a loop must be reported exactly once.
    EXPECT_EQ(generator.GetErrorMessage(), c.ok ? "" : "Loop detected!\n");
  }
}

TEST(SWCGenerator, RoundTripThroughAFile) {
  VelmoraTest::TempDir dir;
  SWCP::Graph graph;
  // The leading space and the empty comment must both survive; trimming or skipping blank comments
  // would lose them.
  graph.meta = {" made by the test", ""};
  // Values that need care in text: 0.1 has no exact binary form, 1e-20 needs an exponent, and
  // 123456789.123 needs more than the six digits a stream prints by default. The ids 1 and 5 leave
  // a gap, so using a position in place of an id would show.
  graph.vertices = {SWCP::Vertex{1, 0.1, 1e-20, -3.25, 0.3f, 2},
                    SWCP::Vertex{5, 123456789.123, 2, 3, 1, 3}};
  graph.edges = {SWCP::Edge{1, 5}};
  SWCP::Generator generator;
  const std::string file = (dir / "out.swc").string();
  ASSERT_TRUE(generator.WriteToFile(file.c_str(), graph));
  SWCP::Parser parser;
  SWCP::Graph back;
  ASSERT_TRUE(parser.ReadSWCFromFile(file.c_str(), back)) << parser.GetErrorMessage();
  EXPECT_EQ(back.meta, graph.meta);
  EXPECT_EQ(back.rootIDs, (std::vector<int64_t>{1}));
  EXPECT_EQ(EdgePairs(back), EdgePairs(graph));
  ASSERT_EQ(back.vertices.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.vertices[i].id, graph.vertices[i].id);
    EXPECT_EQ(back.vertices[i].type, graph.vertices[i].type);
    EXPECT_DOUBLE_EQ(back.vertices[i].x, graph.vertices[i].x);
    EXPECT_DOUBLE_EQ(back.vertices[i].y, graph.vertices[i].y);
    EXPECT_DOUBLE_EQ(back.vertices[i].z, graph.vertices[i].z);
    EXPECT_FLOAT_EQ(back.vertices[i].radius, graph.vertices[i].radius);
  }
  const std::string folder = dir.Path().string();
  EXPECT_FALSE(generator.WriteToFile(folder.c_str(), graph));
  // An exact match also proves that the successful write before it left no message.
  EXPECT_EQ(generator.GetErrorMessage(), "Error: Can not open file: " + folder + "\n");
}

}  // namespace
