// Molecular structure readers against gemmi in the same run:
// - the PDB text reader over ProDy's 8 MB hybrid-36 test file against
//   gemmi.read_structure (timed inside Python, import excluded);
// - the CIF tokenizer over ProDy's 21 MB mmcif_6zu5.cif, once skipping every
//   category and once handing every atom_site value to a reader, against
//   gemmi.cif.read;
// - the mmCIF structure reader over the same file, in its fast PDBx/mmCIF
//   mode and in token mode (a copy whose audit_conform names version 4.0),
//   against gemmi.read_structure. Target: fast mode at most gemmi's time.
// Target: at most 1.5 times gemmi's time for each of the first two. The CIF file is mapped,
// not read: the heap in use during the parse is reported beside the file size.
//
//   MolecularReadersBench [--runs N]
//
// The median of N runs (default 5) of each side counts.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Molecular/CIFParser.h"
#include "Foundation/Molecular/MMCIFStructureParser.h"
#include "Foundation/Molecular/PDBTextParser.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

const char* kPDB =
    "/usr/lib/python3/dist-packages/prody/tests/datafiles/"
    "pdb1tw7_step3_charmm2namd_doubled_h36.pdb";
const char* kCIF = "/usr/lib/python3/dist-packages/prody/tests/datafiles/mmcif_6zu5.cif";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of the peer's own timings, printed by Python one per line.
double PythonMedian(const std::string& setup, const std::string& timed, int runs) {
  const std::string program = "import sys, time, gemmi\n" + setup + "\nfor _ in range(" +
                              std::to_string(runs) + "):\n  t = time.perf_counter()\n  " + timed +
                              "\n  print(time.perf_counter() - t)\n";
  const std::string script = "/tmp/molecular-bench-" + std::to_string(::getpid()) + ".py";
  FILE* out = std::fopen(script.c_str(), "w");
  if (!out) return -1;
  std::fputs(program.c_str(), out);
  std::fclose(out);
  FILE* pipe = ::popen(("/usr/bin/python3 " + script).c_str(), "r");
  std::vector<double> times;
  double t = 0;
  while (pipe && std::fscanf(pipe, "%lf", &t) == 1) times.push_back(t);
  if (pipe) ::pclose(pipe);
  std::remove(script.c_str());
  return times.empty() ? -1 : Median(times);
}

size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  SetLoggingFunc(nullptr);  // residue types outside the dictionary log a line each
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  if (!std::filesystem::exists(kPDB) || !std::filesystem::exists(kCIF)) {
    std::fprintf(stderr, "The test files of python3-prody-tests are not installed.\n");
    return 1;
  }

  // PDB text.
  std::vector<double> ours;
  size_t atoms = 0;
  for (int r = 0; r < runs; ++r) {
    Molecular::PDBTextParser parser;
    ours.push_back(Seconds([&] {
      const Molecular::Structure* s = parser.Parse(kPDB);
      atoms = 0;
      if (s) {
        for (const auto& c : s->chains) atoms += c.atoms.size();
      }
    }));
  }
  const double peerPDB =
      PythonMedian("", std::string("gemmi.read_structure('") + kPDB + "')", runs);
  std::printf(
      "PDB text, %s (%.1f MB, %zu atoms): ours %.3f s, gemmi.read_structure %.3f s, "
      "ratio %.2f\n",
      std::filesystem::path(kPDB).filename().c_str(), std::filesystem::file_size(kPDB) / 1e6, atoms,
      Median(ours), peerPDB, Median(ours) / peerPDB);

  // CIF: a pure scan, and every atom_site value handed out.
  std::vector<double> scan, values;
  size_t heapPeak = 0, rows = 0;
  for (int r = 0; r < runs; ++r) {
    Molecular::CIFParser skipping;
    scan.push_back(Seconds([&] { skipping.ParseCIFFile(kCIF); }));

    Molecular::CIFParser reading;
    const size_t heapBefore = HeapInUse();
    reading.AddCategoryHandler("atom_site", [&] {
      std::vector<Molecular::CIFColumnReader> readers;
      size_t bytes = 0;
      for (const char* item : {"group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id",
                               "label_asym_id", "Cartn_x", "Cartn_y", "Cartn_z", "auth_seq_id"}) {
        Molecular::CIFColumnReader reader;
        reader.column = reading.FindColumn(item, false);
        reader.wantsEnd = true;
        reader.readValueRange = [&bytes](const char* b, const char* e) { bytes += e - b; };
        readers.push_back(reader);
      }
      rows = 0;
      while (reading.ReadRow(readers)) ++rows;
      heapPeak = std::max(heapPeak, HeapInUse() - std::min(HeapInUse(), heapBefore));
    });
    values.push_back(Seconds([&] { reading.ParseCIFFile(kCIF); }));
  }
  const double peerCIF = PythonMedian("", std::string("gemmi.cif.read('") + kCIF + "')", runs);
  std::printf(
      "CIF, %s (%.1f MB, %zu atom_site rows): scan %.3f s, with atom_site values %.3f s, "
      "gemmi.cif.read %.3f s, ratios %.2f and %.2f; heap in use during the parse %.2f MB\n",
      std::filesystem::path(kCIF).filename().c_str(), std::filesystem::file_size(kCIF) / 1e6, rows,
      Median(scan), Median(values), peerCIF, Median(scan) / peerCIF, Median(values) / peerCIF,
      heapPeak / 1e6);

  // mmCIF structures: fast mode, token mode, gemmi.read_structure.
  std::string text;
  {
    std::ifstream in(kCIF, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  const size_t version = text.find("_audit_conform.dict_version");
  if (version == std::string::npos) {
    std::fprintf(stderr, "%s declares no dictionary version.\n", kCIF);
    return 1;
  }
  const size_t value = text.find_first_not_of(' ', version + 27);
  text.replace(value, text.find_first_of(" \n", value) - value, "4.0");
  const std::string tokenCopy = "/tmp/molecular-bench-token-" + std::to_string(::getpid()) + ".cif";
  {
    std::ofstream out(tokenCopy, std::ios::binary);
    out << text;
  }
  text.clear();
  text.shrink_to_fit();
  std::vector<double> fast, token;
  size_t fastAtoms = 0, tokenAtoms = 0;
  bool fastMode = false;
  auto countAtoms = [](const Molecular::Structure* s) {
    size_t n = 0;
    if (s) {
      for (const auto& c : s->chains) n += c.atoms.size();
    }
    return n;
  };
  for (int r = 0; r < runs; ++r) {
    Molecular::MMCIFStructureParser a;
    fast.push_back(Seconds([&] { fastAtoms = countAtoms(a.Parse(kCIF)); }));
    fastMode = a.IsPDBxStyling();
    Molecular::MMCIFStructureParser b;
    token.push_back(Seconds([&] { tokenAtoms = countAtoms(b.Parse(tokenCopy)); }));
  }
  std::remove(tokenCopy.c_str());
  const double peerStructure =
      PythonMedian("", std::string("gemmi.read_structure('") + kCIF + "')", runs);
  std::printf(
      "mmCIF structure, %s (%zu atoms%s; token mode %zu atoms): fast mode %.3f s, token mode "
      "%.3f s, gemmi.read_structure %.3f s, ratios %.2f and %.2f\n",
      std::filesystem::path(kCIF).filename().c_str(), fastAtoms,
      fastMode ? "" : ", FAST MODE WAS NOT ON", tokenAtoms, Median(fast), Median(token),
      peerStructure, Median(fast) / peerStructure, Median(token) / peerStructure);
  return fastAtoms == tokenAtoms && fastAtoms > 0 ? 0 : 1;
}
