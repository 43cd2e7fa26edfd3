// Skeleton files through the project's own import and export entry points,
// checked against NEURON's reading of the same files: HOC as NEURON users
// write it, SWC with padding and extra columns, hostile SWC values, and
// exports that NEURON builds into the cell it builds from the source.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "support/TestSupport.h"

// A named namespace: the test sources are built as one unit, beside
// helpers of the same names.
namespace swc_exchange {

namespace fs = std::filesystem;

class CellProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "cell"; }
  ProjectIO::DBAccessor& DB() { return dbAccessor; }
};

// What NEURON builds from a file: "SECTIONS", "POINTS", "AREA", "ROOTS",
// "LOADED".
std::map<std::string, std::string> NeuronCell(const std::string& kind, const fs::path& file) {
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "cd '" + file.parent_path().string() +
      "' && env -u DISPLAY NEURON_MODULE_OPTIONS=-nogui /usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/SWCManager/neuron_cell.py").string() + " " +
      kind + " '" + file.string() + "' 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  std::map<std::string, std::string> out;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

double Area(const std::map<std::string, std::string>& cell) {
  auto at = cell.find("AREA");
  return at == cell.end() ? std::nan("") : std::stod(at->second);
}

std::vector<std::string> NodeLines(const fs::path& file) {
  std::vector<std::string> nodes;
  std::istringstream in(VelmoraTest::ReadFileBytes(file));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') nodes.push_back(line);
  return nodes;
}

std::string WithoutTimestamp(std::string text) {
  const std::string key = "Export Timestamp = ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return text;
  return text.erase(at, text.find('\n', at) - at);
}

class SkeletonExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::NewProjectOptions()));
    ASSERT_TRUE(project.AddExperiment("E"));
    ASSERT_TRUE(project.SetExperiment("E"));
    oldTypes = ConfigManager::GetStringVariable("swcTypes");
    ConfigManager::SetStringVariable(
        "swcTypes", "0:undefined;1:soma;2:axon;3:basal dendrite;4:apical dendrite");
  }
  void TearDown() override { ConfigManager::SetStringVariable("swcTypes", oldTypes); }

  fs::path Write(const std::string& name, const std::string& text) {
    VelmoraTest::WriteFileBytes(tmp / name, text);
    return tmp / name;
  }
  // Stored vertex types by id.
  std::map<int64_t, int32_t> Types() {
    std::map<int64_t, int32_t> out;
    for (ProjectIO::DBIterator it(project.DB(), "E::swcVertices::"); it.IsValid(); it.Next()) {
      const std::string_view bytes = it.GetValueView();
      int64_t id = 0;
      int32_t type = 0;
      std::memcpy(&id, bytes.data(), 8);
      std::memcpy(&type, bytes.data() + 37, 4);
      out[id] = type;
    }
    return out;
  }
  std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> all;
    for (ProjectIO::DBIterator it(project.DB(), ""); it.IsValid(); it.Next())
      all[it.GetKey()] = std::string(it.GetValueView());
    return all;
  }

  VelmoraTest::TempDir tmp;
  CellProject project;
  std::string oldTypes;
};

// A soma and two dendrites as NEURON users write them: named sections, an
// array, a connection at the soma's middle, blocks of points on one line,
// a section list filled by a loop the reader passes over.
const char* const kNeuronStyle =
    "/* a cell written by hand */\n"
    "create soma, dend[2]\n"
    "access soma\n"
    "objref basal\n"
    "basal = new SectionList()\n"
    "soma { pt3dclear() pt3dadd(0, 0, 0, 10) pt3dadd(0, 10, 0, 10) }\n"
    "connect dend[0](0), soma(1)\n"
    "connect dend[1](0), soma(0.5)\n"
    "dend[0] {\n  pt3dadd(0, 10, 0, 2)\n  pt3dadd(0, 30, 0, 1.5)\n}\n"
    "dend[1] { pt3dadd(0, 5, 5, 2)  pt3dadd(20, 5, 5, 1) }\n"
    "forsec \"dend\" { basal.append() }\n"
    "proc init_cell() {\n  forall nseg = 1\n}\n"
    "init_cell()\n";

TEST_F(SkeletonExchange, ANeuronStyleHOCFileComesInAsNeuronBuildsItAndGoesOutTheSame) {
  const fs::path source = Write("cell.hoc", kNeuronStyle);
  const auto neuron = NeuronCell("hoc", source);
  ASSERT_EQ(neuron.at("LOADED"), "1");
  ASSERT_EQ(neuron.at("SECTIONS"), "3");
  ASSERT_EQ(neuron.at("POINTS"), "6");

  // A skeleton already stored, which a refused file must leave alone.
  const fs::path before = Write("before.swc",
                                "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n"
                                "5 3 4 0 0 1 4\n6 3 5 0 0 1 5\n7 3 6 0 0 1 6\n8 3 7 0 0 1 7\n");
  ASSERT_TRUE(project.ImportSkeletonSWC("E", {before.string()}));
  ASSERT_EQ(project.GetNumberOfSkeletonNodes("E"), 8);

  ASSERT_TRUE(project.ImportSkeletonHOC("E", {source.string()}));
  // The soma gets a point where dend[1] joins it, half way: in the
  // skeleton an edge is cable, and none runs from the soma's ends to it.
  EXPECT_EQ(project.GetNumberOfSkeletonNodes("E"), 7);
  // Types from the section names NEURON's readers use.
  std::map<int32_t, int> perType;
  for (const auto& [id, type] : Types()) ++perType[type];
  EXPECT_EQ(perType, (std::map<int32_t, int>{{1, 3}, {3, 4}}));

  // Out again: NEURON builds the same sections and membrane, the soma with
  // its point more.
  ASSERT_TRUE(project.ExportSkeletonHOC("E", (tmp / "out.hoc").string()));
  const auto exported = NeuronCell("hoc", tmp / "out.hoc");
  EXPECT_EQ(exported.at("LOADED"), "1");
  EXPECT_EQ(exported.at("SECTIONS"), neuron.at("SECTIONS"));
  EXPECT_EQ(exported.at("POINTS"), "7");
  EXPECT_NEAR(Area(exported), Area(neuron), Area(neuron) * 1e-3);
  EXPECT_EQ(exported.at("ROOTS"), "1");
  // The basal dendrites keep their type through the generated list name.
  const std::string text = VelmoraTest::ReadFileBytes(tmp / "out.hoc");
  EXPECT_NE(text.find("objref Typed\r\n"), std::string::npos) << text;

  // HOC to HOC is exact.
  ASSERT_TRUE(project.ImportSkeletonHOC("E", {(tmp / "out.hoc").string()}));
  std::map<int32_t, int> again;
  for (const auto& [id, type] : Types()) ++again[type];
  EXPECT_EQ(again, perType);
  ASSERT_TRUE(project.ExportSkeletonHOC("E", (tmp / "again.hoc").string()));
  EXPECT_EQ(WithoutTimestamp(VelmoraTest::ReadFileBytes(tmp / "again.hoc")),
            WithoutTimestamp(text));

  // The same export cut short anywhere inside its sections is refused and
  // the stored skeleton stays.
  const auto stored = Stored();
  const size_t firstSection = text.find("access sections[0]");
  ASSERT_NE(firstSection, std::string::npos);
  for (size_t cut = firstSection + 20; cut < text.size() - 4; cut += 23) {
    SCOPED_TRACE(cut);
    const fs::path shortFile = Write("short.hoc", text.substr(0, cut));
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(project.ImportSkeletonHOC("E", {shortFile.string()}));
    EXPECT_TRUE(log.Contains(shortFile.string() + ":")) << log.Text();
    EXPECT_EQ(Stored(), stored);
  }
}

TEST_F(SkeletonExchange, HostileSWCValuesAreRefusedWithTheirLine) {
  const fs::path good = Write("good.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n");
  ASSERT_TRUE(project.ImportSkeletonSWC("E", {good.string()}));
  const auto stored = Stored();
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"1 1 0 0 0 1 -1\n2 3 nan 0 0 1 1\n", "bad.swc:2: x \"nan\""},
      {"1 1 0 0 0 1 -1\n2 3 0 inf 0 1 1\n", "bad.swc:2: y \"inf\""},
      {"1 1 0 0 0 1 -1\n2 3 0 0 1e39 1 1\n", "bad.swc:2: z \"1e39\""},
      {"1 1 0 0 0 1 -1\n2 3 0 0 0 -0.5 1\n", "bad.swc:2: radius \"-0.5\" is negative"},
      {"1 1 0 0 0 1 -1\n2 3 0 0 0 1 3\n3 3 0 0 0 1 2\n", "bad.swc:2: node 2 is its own ancestor"},
      {"1 1 0 0 0 1 -1\n2 3 0 0 0 1 2\n", "bad.swc:2: node 2 is its own parent"},
      {"1 1 0 0 0 1 -1\n1 3 0 0 0 1 -1\n", "bad.swc:2: id 1 is used again (first on line 1)"},
      {"1 1 0 0 0 1 -1\nabc 3 0 0 0 1 1\n", "bad.swc:2: id \"abc\" is not a whole number"},
      {"1 1 0 0 0 1 -1\n2.7 3 0 0 0 1 1\n", "bad.swc:2: id \"2.7\" is not a whole number"},
      {"1 1 0 0 0 1 -1\n2 3.5 0 0 0 1 1\n", "bad.swc:2: type \"3.5\""},
      {"1 1 0 0 0 1 -1\n2 3 0 0 0 1 7\n", "bad.swc:2: parent 7 names no node of the file"},
      {"1 1 0 0 0 1 -1\n2 3 0 0 0 1 -4\n", "bad.swc:2: parent \"-4\" names no node"},
      {"1 1 0 0 0 1 -1\n2 3 0 0 0 1 1x\n", "bad.swc:2: parent \"1x\" is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path bad = Write("bad.swc", c.text);
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(project.ImportSkeletonSWC("E", {good.string(), bad.string()}));
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    EXPECT_EQ(Stored(), stored);
  }
}

TEST_F(SkeletonExchange, PaddedAndExtendedSWCFilesReadAsNeuronReadsThemAndComeBackToTheDigit) {
  // White space after the last field and CR LF endings, and the extended
  // format's extra columns (seg_id, level, mode, timestamp, feature).
  const std::string nodes[] = {
      "1 1 98765.4321 12345.6789012 -0.000123456789 5.5 -1",
      "2 1 98765.4321 12340.1789012 -0.000123456789 5.5 1",
      "3 1 98765.4321 12351.1789012 -0.000123456789 5.5 1",
      "4 3 98770.25 12360.5 3.125 1.25 3",
      "5 3 98771.75 12380.125 4.5 0.75 4",
      "6 2 98765.4321 12330.5 0.5 0.5 2"};
  std::string padded = "# a padded file\n", extended = "# an extended file\n";
  for (const std::string& n : nodes) {
    padded += n + " \t\r\n";
    extended += n + " 0 1 0 1.5e9 2\n";
  }
  for (const auto& [name, text] :
       std::vector<std::pair<std::string, std::string>>{{"padded", padded},
                                                        {"extended", extended}}) {
    SCOPED_TRACE(name);
    const fs::path in = Write(name + ".swc", text);
    ASSERT_TRUE(project.ImportSkeletonSWC("E", {in.string()}));
    EXPECT_EQ(project.GetNumberOfSkeletonNodes("E"), 6);
    ASSERT_TRUE(project.ExportSkeletonSWC("E", (tmp / (name + "-out.swc")).string()));
    const fs::path out = tmp / (name + "-out00000.swc");
    // Every value to the digit; the node order and numbers are the file's.
    EXPECT_EQ(NodeLines(out), std::vector<std::string>(std::begin(nodes), std::end(nodes)));
    // NEURON's own reader reads the source and the export into one cell.
    const auto source = NeuronCell("swc", in);
    const auto exported = NeuronCell("swc", out);
    EXPECT_EQ(source.at("SECTIONS"), exported.at("SECTIONS"));
    EXPECT_EQ(source.at("POINTS"), exported.at("POINTS"));
    EXPECT_EQ(source.at("AREA"), exported.at("AREA"));
  }
}

TEST_F(SkeletonExchange, ExportsKeepTheSomaInOnePieceAsNeuronBuildsIt) {
  // A three-point soma (its two outer points and every neurite hang from
  // its centre) whose centre lists a dendrite first: a plain depth-first
  // walk would put the dendrite between the soma's points.
  const fs::path in = Write("cell.swc",
                            "1 1 0 0 0 5 -1\n2 3 0 10 0 1 1\n3 3 0 20 0 1 2\n"
                            "4 1 0 -5 0 5 1\n5 2 0 -10 0 0.8 1\n6 2 0 -30 0 0.6 5\n"
                            "7 1 0 5 0 5 1\n");
  // The same cell with the soma written first, as NEURON expects it.
  const fs::path canonical = Write("canonical.swc",
                                   "1 1 0 0 0 5 -1\n2 1 0 -5 0 5 1\n3 1 0 5 0 5 1\n"
                                   "4 3 0 10 0 1 1\n5 3 0 20 0 1 4\n6 2 0 -10 0 0.8 1\n"
                                   "7 2 0 -30 0 0.6 6\n");
  const auto neuron = NeuronCell("swc", canonical);
  ASSERT_EQ(neuron.at("SECTIONS"), "3");

  ASSERT_TRUE(project.ImportSkeletonSWC("E", {in.string()}));
  ASSERT_TRUE(project.ExportSkeletonSWC("E", (tmp / "out.swc").string()));
  const std::vector<std::string> lines = NodeLines(tmp / "out00000.swc");
  ASSERT_EQ(lines.size(), 7u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].substr(0, 4), std::to_string(i + 1) + " 1 ");
  const auto swc = NeuronCell("swc", tmp / "out00000.swc");
  EXPECT_EQ(swc.at("SECTIONS"), neuron.at("SECTIONS"));
  EXPECT_NEAR(Area(swc), Area(neuron), Area(neuron) * 1e-3);

  // The HOC export holds the sections NEURON makes of the same tree.
  ASSERT_TRUE(project.ExportSkeletonHOC("E", (tmp / "out.hoc").string()));
  const auto hoc = NeuronCell("hoc", tmp / "out.hoc");
  EXPECT_EQ(hoc.at("LOADED"), "1");
  EXPECT_EQ(hoc.at("SECTIONS"), neuron.at("SECTIONS"));
  EXPECT_EQ(hoc.at("ROOTS"), "1");
  EXPECT_NEAR(Area(hoc), Area(neuron), Area(neuron) * 1e-3);
}

}  // namespace swc_exchange

namespace swc_exchange {

// A cell drawn as tracers draw them: a soma of one point or a chain of
// points with neurites leaving its ends and its middle, an axon, basal
// stems and an apical tree branching in two and now and then in three, a
// run that changes type without branching, and an axon collateral leaving
// a dendrite. Coordinates in nanometres with four decimals, written in the
// order of a depth-first walk from the soma.
std::string GeneratedCell(bool chainSoma, uint32_t seed) {
  uint32_t state = seed;
  auto next = [&] {  // a small generator of its own: the same numbers everywhere
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  std::ostringstream out;
  out.precision(12);
  int id = 0;
  auto node = [&](int type, double x, double y, double z, double r, int parent) {
    out << ++id << ' ' << type << ' ' << std::round(x * 1e4) / 1e4 << ' '
        << std::round(y * 1e4) / 1e4 << ' ' << std::round(z * 1e4) / 1e4 << ' '
        << std::round(r * 1e3) / 1e3 << ' ' << parent << '\n';
    return id;
  };
  const double cx = 51234.5678, cy = 73456.789, cz = 9876.54321;
  std::vector<int> somaPoints;
  if (chainSoma) {
    const double radii[5] = {4000, 6500, 7200, 6100, 3900};
    for (int i = 0; i < 5; ++i)
      somaPoints.push_back(node(1, cx, cy + 3000.0 * (i - 2), cz, radii[i], i ? id : -1));
  } else {
    somaPoints.push_back(node(1, cx, cy, cz, 7000, -1));
  }
  struct Tip {
    int parent;
    int type;
    double x, y, z, r;
    double dx, dy, dz;
    int depth;
  };
  std::function<void(Tip)> grow = [&](Tip t) {
    const int points = 3 + static_cast<int>(next() * 5);
    // One apical run in four turns into a custom type half way.
    const bool turns = t.type == 4 && t.depth == 1 && next() < 0.5;
    int parent = t.parent;
    for (int k = 0; k < points; ++k) {
      t.dx += (next() - 0.5) * 0.6, t.dy += (next() - 0.5) * 0.6, t.dz += (next() - 0.5) * 0.6;
      const double length = std::sqrt(t.dx * t.dx + t.dy * t.dy + t.dz * t.dz);
      const double step = 2500.0 + 4000.0 * next();
      t.x += t.dx / length * step, t.y += t.dy / length * step, t.z += t.dz / length * step;
      t.r = std::max(150.0, t.r * (0.93 + 0.05 * next()));
      if (turns && k == points / 2) t.type = 7;
      parent = node(t.type, t.x, t.y, t.z, t.r, parent);
    }
    if (t.depth >= 3) return;
    const int children = next() < 0.2 ? 3 : 2;
    for (int c = 0; c < children; ++c) {
      Tip child = t;
      child.parent = parent;
      child.depth = t.depth + 1;
      child.r = t.r * 0.8;
      child.dx += (next() - 0.5) * 1.5, child.dy += (next() - 0.5) * 1.5;
      // The first basal branch of the first stem carries the axon.
      if (t.type == 3 && t.depth == 0 && c == 0 && id < 40) child.type = 2, child.depth = 2;
      grow(child);
    }
  };
  auto stem = [&](int type, int from, double dx, double dy, double dz, double r) {
    const double s = somaPoints.size() > 1 ? 0.0 : 7000.0;
    grow({somaPoints[static_cast<size_t>(from)], type, cx + dx * s, cy + dy * s, cz + dz * s, r, dx,
          dy, dz, 0});
  };
  const int last = static_cast<int>(somaPoints.size()) - 1;
  stem(4, last, 0, 1, 0, 2500);
  stem(2, 0, 0, -1, 0.2, 900);
  stem(3, last / 2, 1, 0.1, 0, 1500);
  stem(3, last / 2, -1, -0.2, 0.3, 1400);
  stem(3, 0, 0.5, -0.7, -0.4, 1300);
  stem(3, last, -0.6, 0.5, 0.5, 1200);
  return out.str();
}

// A HOC text without its comments: the statements that build the cell.
std::string Geometry(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const size_t comment = line.find("//");
    if (comment != std::string::npos) line.erase(comment);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) out += line + "\n";
  }
  return out;
}

// NEURON builds from the HOC export the sections and membrane it builds from
// the SWC file the skeleton came from, for a soma of one point and a chain
// soma with neurites along it; the points keep their digits.
TEST_F(SkeletonExchange, HOCExportsOfTracedCellsBuildTheCellNeuronBuildsFromTheirSWC) {
  ConfigManager::SetStringVariable(
      "swcTypes", "0:undefined;1:soma;2:axon;3:basal dendrite;4:apical dendrite;7:custom");
  for (const bool chain : {false, true}) {
    SCOPED_TRACE(chain ? "chain soma" : "one-point soma");
    const std::string name = chain ? "chain" : "point";
    const fs::path in = Write(name + ".swc", GeneratedCell(chain, chain ? 11u : 5u));
    const auto neuron = NeuronCell("swc", in);
    ASSERT_EQ(neuron.at("ROOTS"), "1");
    ASSERT_TRUE(project.ImportSkeletonSWC("E", {in.string()}));
    const fs::path hoc = tmp / (name + ".hoc");
    ASSERT_TRUE(project.ExportSkeletonHOC("E", hoc.string()));
    const auto exported = NeuronCell("hoc", hoc);
    EXPECT_EQ(exported.at("LOADED"), "1");
    EXPECT_EQ(exported.at("SECTIONS"), neuron.at("SECTIONS"));
    EXPECT_EQ(exported.at("POINTS"), neuron.at("POINTS"));
    EXPECT_EQ(exported.at("ROOTS"), "1");
    EXPECT_NEAR(Area(exported), Area(neuron), Area(neuron) * 1e-3);
    // Every point as the SWC file writes it, to the digit.
    const std::string text = VelmoraTest::ReadFileBytes(hoc);
    for (const std::string& line : NodeLines(in)) {
      std::istringstream fields(line);
      std::string id, type, x, y, z;
      fields >> id >> type >> x >> y >> z;
      EXPECT_NE(text.find("pt3dadd(" + x + ", " + y + ", " + z + ", "), std::string::npos) << line;
    }
    // Read back and written again, the same sections and points.
    ASSERT_TRUE(project.ImportSkeletonHOC("E", {hoc.string()}));
    const fs::path again = tmp / (name + "-again.hoc");
    ASSERT_TRUE(project.ExportSkeletonHOC("E", again.string()));
    EXPECT_EQ(Geometry(VelmoraTest::ReadFileBytes(again)), Geometry(text));
  }
}

}  // namespace swc_exchange
