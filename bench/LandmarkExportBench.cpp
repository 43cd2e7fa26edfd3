// Landmark exports of 10^5 placements: the placed CSV of one project, and the
// multi-project TPS file of two native projects (each loaded from its store,
// as the export does), each against Python's csv.writer writing the same
// rows (label, colour, type and the coordinates as "%f" text) in the same
// run. Placements are jittered positions around a skull-sized cloud, labels
// of real-looking names with commas and quotes.
#include <cmath>
#include <cstdio>
#include <random>

#include <leveldb/options.h>

#include "BenchSupport.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"

namespace {

// Main relies on two facts here: 1000 landmarks of 100 placements make the 100,000 rows of the
// placed CSV, and an even count halves exactly, so the two native projects take 500 landmarks each
// and also reach 100,000.
constexpr int kLandmarks = 1000;
constexpr int kPlacementsEach = 100;  // 10^5 in all

// Builds a tiny but complete project, every tree node filled with a 16-cube brick, and returns the
// folder that OpenProject takes. A failed step ends the process, so callers have no error to
// check.
std::filesystem::path MakeProject(const std::filesystem::path& dir, const std::string& name,
                                  glm::vec3 voxelSize) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), name, false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(16);
  if (!project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel)) std::exit(1);
  for (int node = 0; node < ProjectIO::NodeCount(8, 1); ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(16));
    uint8_t* data = brick.GetData();
    // The bytes depend on nothing but i and node, so each run stores the same volume. The shift
    // and cast keep bits 7 to 14 of the sum: i = 1 in node 0 gives 2654435761 >> 7 = 20737779,
    // stored as 243.
    for (uint64_t i = 0; i < brick.GetDataSize(); ++i)
      data[i] = static_cast<uint8_t>((i * 2654435761u + node * 97) >> 7);
    if (!project.AddBlock(0, node, brick, MemoryReservation())) std::exit(1);
  }
  project.SetVoxelSize(voxelSize);
  if (!project.FinalizeConversion()) std::exit(1);
  // The caller opens the same folder again straight away, so this handle has to give it up first.
  project.Close();
  return dir / name;
}

// Fills the manager with the landmarks; writes the same rows (as the export
// converts them: centre origin, physical units, so unchanged) to a text file
// for the Python peer, one tab-separated row per line.
void Fill(LandmarkManager& manager, uint32_t seed, const std::filesystem::path& rowsFile) {
  // The comma and the quotes make a CSV writer quote and escape those labels. No name may hold a
  // tab or a line break, because the Python peer splits the rows file on them. The index l % 7
  // below must match the seven entries.
  static const char* const names[] = {"Nasion", "Bregma, midline", "Lambda \"apex\"", "Opisthion",
                                      "Basion", "Prosthion",       "Gnathion"};
  std::mt19937 random(seed);
  std::normal_distribution<float> jitter(0.0f, 0.35f);
  std::uniform_real_distribution<float> where(-60.0f, 60.0f);
  FILE* rows = std::fopen(rowsFile.string().c_str(), "w");
  for (int l = 0; l < kLandmarks; ++l) {
    // The running number keeps labels distinct although the names repeat: "Nasion 0" is followed
    // by "Nasion 7".
    const std::string label = std::string(names[l % 7]) + " " + std::to_string(l);
    // Each channel wraps to stay within 0 to 255: landmark 300 gets (44, 52, 60).
    const glm::ivec3 colour(l % 256, (l * 7) % 256, (l * 13) % 256);
    LandmarkManager::PointLandmarkPtr point = manager.CreateLandmark(label, colour, true);
    const glm::vec3 centre(where(random), where(random), where(random) * 0.6f);
    for (int p = 0; p < kPlacementsEach; ++p) {
      const glm::vec3 at = centre + glm::vec3(jitter(random), jitter(random), jitter(random));
      const glm::vec3 labelAt = at + glm::vec3(0.0f, 0.0f, 2.5f);
      // The radius cycles from 0.40 to 0.46. The same expression goes into the text row below, so
      // the manager and the peer hold equal values.
      point->Place(0.4f + 0.01f * (p % 7), at, labelAt);
      std::fprintf(rows, "%s\t%d\t%d\t%d\t%f\t%f\t%f\t%f\t%f\t%f\t%f\n", label.c_str(), colour.r,
                   colour.g, colour.b, 0.4f + 0.01f * (p % 7), at.x, at.y, at.z, labelAt.x,
                   labelAt.y, labelAt.z);
    }
    // Saved once per landmark and after its last placement, so that the stored landmark holds all
    // hundred.
    manager.SaveLandmarkToDB(point);
  }
  // Closing flushes the buffered rows; the peer opens this file from another process and would
  // otherwise miss the tail.
  std::fclose(rows);
}

// Python's csv.writer writing the rows of the text file (the row building
// from the already formatted text is Python's part of the same work).
double PythonSeconds(const std::filesystem::path& rowsFile, const std::filesystem::path& out,
                     bool tps) {
  // Both scripts read and split the rows before starting their clock and stop it after the output
  // file has closed, so the figure covers number conversion and writing but not reading. Columns 5
  // to 7 are the position; the CSV variant also takes the radius in column 4 and the label
  // position in 8 to 10. The TPS variant cuts the rows into two blocks, here of 50,000 lines each,
  // to match the two projects.
  const std::string script =
      tps ? "import sys,time\n"
            "rows=[l.rstrip('\\n').split('\\t') for l in open(sys.argv[1])]\n"
            "t=time.perf_counter()\n"
            "with open(sys.argv[2],'w',newline='') as f:\n"
            "  h=len(rows)//2\n"
            "  for b in range(2):\n"
            "    part=rows[b*h:(b+1)*h]\n"
            "    f.write('LM3=%d\\n' % len(part))\n"
            "    for r in part: f.write('%f %f %f\\n' % (float(r[5]),float(r[6]),float(r[7])))\n"
            "    f.write('ID=p%d\\n\\n' % b)\n"
            "print(time.perf_counter()-t)\n"
          : "import csv,sys,time\n"
            "rows=[l.rstrip('\\n').split('\\t') for l in open(sys.argv[1])]\n"
            "t=time.perf_counter()\n"
            "with open(sys.argv[2],'w',newline='') as f:\n"
            "  w=csv.writer(f,lineterminator='\\n',quoting=csv.QUOTE_MINIMAL)\n"
            "  w.writerow(['LABEL','R','G','B','Type','RADIUS','X','Y','Z','LABEL X','LABEL "
            "Y','LABEL Z','ExtraX','ExtraY','MeshName'])\n"
            "  for r in rows:\n"
            "    w.writerow([r[0],int(r[1]),int(r[2]),int(r[3]),'Multi-Point']+['%f' % "
            "float(v) for v in r[4:11]])\n"
            "print(time.perf_counter()-t)\n";
  const std::string scriptFile =
      (rowsFile.parent_path() / (tps ? "peer_tps.py" : "peer_csv.py")).string();
  FILE* file = std::fopen(scriptFile.c_str(), "w");
  // Written with fputs because the script contains percent signs, which a printf-style call would
  // take as its own formats.
  std::fputs(script.c_str(), file);
  std::fclose(file);
  const std::string command =
      "/usr/bin/python3 " + scriptFile + " " + rowsFile.string() + " " + out.string();
  FILE* pipe = popen(command.c_str(), "r");
  double seconds = -1.0;
  // The script prints one number, its own elapsed time, so interpreter start-up is not counted. If
  // Python is absent or the script raises an error, no number arrives and the benchmark stops
  // instead of reporting the -1.
  if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) {
    std::fprintf(stderr, "LandmarkExportBench: the Python peer failed\n");
    std::exit(1);
  }
  pclose(pipe);
  return seconds;
}

}  // namespace

int main() {
  SetLoggingFunc(nullptr);
  // The process id keeps the scratch folders of simultaneous runs apart.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("landmark-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);

  // One project's store with the placements.
  ProjectIO::DBAccessor db;
  db.SetDBPath((root / "db").string());
  leveldb::Options options;
  // The folder is new, and LevelDB does not create a database unless told to.
  options.create_if_missing = true;
  if (!db.Open(options)) return 1;
  LandmarkManager manager(nullptr, false);
  // The store has to be attached before Fill, which saves each landmark as it goes.
  manager.InjectDB(db);
  Fill(manager, 11, root / "rows.txt");

  // Two native projects with 10^5 placements between them.
  std::vector<ProjectIO::Project> projects;
  for (int i = 0; i < 2; ++i) {
    const auto folder = MakeProject(root, "p" + std::to_string(i), glm::vec3(1.0f));
    projects.push_back(ProjectIO::OpenProject(folder.string()));
    // The filler works on the store of the vector's last element. It ends with this pass of the
    // loop, before the next push_back can move that element, and what the export reads later is
    // what was saved to the store.
    LandmarkManager filler(nullptr, false);
    filler.InjectDB(projects.back().GetDBAccessor());
    // Half the landmarks each: 5 x 10^4 placements per project.
    static const char* const names[] = {"Nasion", "Bregma", "Lambda"};
    // Seeds 100 and 101 give the two projects different positions.
    std::mt19937 random(100 + i);
    std::normal_distribution<float> jitter(0.0f, 0.35f);
    for (int l = 0; l < kLandmarks / 2; ++l) {
      auto point = filler.CreateLandmark(names[l % 3], glm::ivec3(l % 256), true);
      // The jitter of 0.35 times 40 spreads the points with a standard deviation of 14 on each
      // axis.
      for (int p = 0; p < kPlacementsEach; ++p)
        point->Place(0.5f, glm::vec3(jitter(random), jitter(random), jitter(random)) * 40.0f,
                     glm::vec3(0));
      filler.SaveLandmarkToDB(point);
    }
  }

  const ProjectIO::CoordinateFrame frame;
  // Each round prints medians of three samples. Export and peer take turns within a round, so a
  // change in machine load touches both sides, and the three printed rounds show how steady the
  // figures are.
  for (int round = 0; round < 3; ++round) {
    std::vector<double> csvOurs, csvPython, tpsOurs, tpsPython;
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (!manager.DumpPlacedCSV((root / "placed.csv").string(), frame)) return 1;
      csvOurs.push_back(BenchSecondsSince(start));
      csvPython.push_back(PythonSeconds(root / "rows.txt", root / "peer.csv", false));
      // The clock is restarted here; otherwise the Python run just above would count towards the
      // TPS export.
      start = std::chrono::steady_clock::now();
      if (!LandmarkManager::ExportMultiProjectLandmarksTPS((root / "all.tps").string(), projects, 0,
                                                           1))
        return 1;
      tpsOurs.push_back(BenchSecondsSince(start));
      tpsPython.push_back(PythonSeconds(root / "rows.txt", root / "peer.tps", true));
    }
    // The factor is Python's time over ours, so above 1 means the export is faster: 0.20 s against
    // 0.05 s prints 4.0x.
    std::printf(
        "DumpPlacedCSV, 10^5 placements: %.3f s (Python csv.writer %.3f s, %.1fx) [load %s]\n",
        Median(csvOurs), Median(csvPython), Median(csvPython) / Median(csvOurs),
        BenchLoadAverage().c_str());
    std::printf(
        "Multi-project TPS, 2 projects, 10^5 placements, stores loaded: %.3f s (Python writing "
        "the same lines %.3f s, %.1fx) [load %s]\n",
        Median(tpsOurs), Median(tpsPython), Median(tpsPython) / Median(tpsOurs),
        BenchLoadAverage().c_str());
  }
  // The projects and the store are let go before the folder that holds their files is deleted.
  projects.clear();
  db.Close();
  std::filesystem::remove_all(root);
  return 0;
}
