// The binary delta on real world-state pairs (the fixed record followed by
// the section table's stream form), as the session server sends them: ten
// counting points added, a head moved, a whiteboard stroke, and a palette
// raster rewritten in place (which the search bound turns into the literal
// form). Peers in the same run: xdelta3 encoding and decoding the same pairs
// (the Debian command, timed as a whole process and, separately, its start-up
// alone), and memcmp of the pair as the floor.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Multiplayer/bdelta.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

namespace {

namespace R = SB::Records;
using Bytes = std::vector<uint8_t>;

// The defaults describe the base state; a case changes one field and leaves the rest alone.
struct Change {
  int points = 2000;
  bool headMoved = false;
  int strokes = 40;
  bool paletteRewritten = false;
};

// Builds a state from fixed seeds and returns its bytes, so two results differ only where their
// Change does.
Bytes StateBytes(const Change& change) {
  StateSync::WorldState state;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-100.0f, 100.0f);
  for (size_t i = 0; i < 3 * 32 * 16; ++i)
    state.SetRecordValue(StateSync::RecordOffset::HeadTransform + 4 * i, noise(random));
  // Overwrites floats 12 to 14 with 18, 19.5 and 21, after the noise, so the pair differs within
  // 12 neighbouring bytes of the record.
  if (change.headMoved)
    for (size_t i = 12; i < 15; ++i)
      state.SetRecordValue(StateSync::RecordOffset::HeadTransform + 4 * i, 1.5f * float(i));
  std::vector<R::ColorPoint> points(size_t(change.points));
  // A generator of its own, drawn from in order, makes the first 2,000 points the same whether
  // 2,000 or 2,010 are asked for; the extra ten come at the end.
  std::mt19937 pointRandom(11);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].position = {noise(pointRandom), noise(pointRandom), noise(pointRandom)};
    points[i].uniqueID = int32_t(i);
  }
  state.SetSection(7, points);
  std::vector<R::WhiteboardStroke> strokes(size_t(change.strokes));
  for (size_t i = 0; i < strokes.size(); ++i) {
    // Depends on the index alone, so a 41st stroke (value 40 x 31 = 1,240) leaves the first forty
    // as they were.
    strokes[i].values[0] = int32_t(i * 31);
    strokes[i].width = 2.0f;
  }
  state.SetSection(13, strokes);
  Raster palette(Raster::RGBA8, glm::ivec3(256, 256, 1));
  // Another seed changes nearly all of the 256 x 256 x 4 = 262,144 bytes but not their number.
  std::mt19937 paletteRandom(change.paletteRewritten ? 99 : 5);
  for (uint64_t i = 0; i < palette.GetDataSize(); ++i)
    palette.GetData()[i] = uint8_t(paletteRandom());
  state.SetSection(22, palette);
  SB::FileHandle out(new SB::MemoryFileAppenable(), "state");
  out.Write(state.GetRecordData(), StateSync::WorldRecord::kSize);
  SB::StreamWriter writer(out);
  R::Serialize(writer, static_cast<const R::WorldStateSectionTable&>(state.GetSlots()));
  const auto* p = reinterpret_cast<const uint8_t*>(out.GetPointerConst());
  // Copied out because the pointer belongs to the memory file, which is local to this function.
  return Bytes(p, p + out.GetSize());
}

struct Pair {
  Bytes old, new_;
};

// Builds the four pairs on the first call and keeps them, so the references stay valid. The
// benchmarks call it before their timed loops, which keeps the building out of the figures. The
// index is not checked and must be 0 to 3.
const Pair& Case(int which) {
  static const std::vector<Pair> pairs = [] {
    const Bytes base = StateBytes({});
    Change points, head, stroke, palette;
    points.points = 2010;
    head.headMoved = true;
    stroke.strokes = 41;
    palette.paletteRewritten = true;
    // The order must match kNames, as the same number selects both.
    return std::vector<Pair>{{base, StateBytes(points)},
                             {base, StateBytes(head)},
                             {base, StateBytes(stroke)},
                             {base, StateBytes(palette)}};
  }();
  return pairs[size_t(which)];
}

const char* kNames[] = {"ten points", "head moved", "whiteboard stroke", "palette rewritten"};

void Label(benchmark::State& run, size_t deltaSize) {
  const Pair& pair = Case(int(run.range(0)));
  run.SetLabel(kNames[run.range(0)]);
  run.counters["delta_bytes"] = double(deltaSize);
  run.counters["state_bytes"] = double(pair.new_.size());
}

// Times the diff together with freeing its result, which the caller owns. The reported size is
// that of the last iteration.
void BM_BDeltaDiff(benchmark::State& run) {
  const Pair& pair = Case(int(run.range(0)));
  size_t size = 0;
  for (auto _ : run) {
    void* delta = nullptr;
    bdelta_diff(pair.old.data(), pair.old.size(), pair.new_.data(), pair.new_.size(), &delta,
                &size);
    benchmark::DoNotOptimize(delta);
    std::free(delta);
  }
  Label(run, size);
}
BENCHMARK(BM_BDeltaDiff)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_BDeltaPatch(benchmark::State& run) {
  const Pair& pair = Case(int(run.range(0)));
  void* delta = nullptr;
  size_t size = 0;
  // The delta is made once, outside the loop, so that patching alone is timed.
  bdelta_diff(pair.old.data(), pair.old.size(), pair.new_.data(), pair.new_.size(), &delta, &size);
  for (auto _ : run) {
    void* out = nullptr;
    size_t outSize = 0;
    bdelta_patch(pair.old.data(), pair.old.size(), delta, size, &out, &outSize);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  std::free(delta);
  Label(run, size);
}
BENCHMARK(BM_BDeltaPatch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Added points or strokes make the new state longer than the old one; the smaller size keeps the
// comparison inside both. It has no delta, so it reports 0 bytes.
void BM_Memcmp(benchmark::State& run) {
  const Pair& pair = Case(int(run.range(0)));
  for (auto _ : run)
    benchmark::DoNotOptimize(std::memcmp(pair.old.data(), pair.new_.data(),
                                         std::min(pair.old.size(), pair.new_.size())));
  Label(run, 0);
}
BENCHMARK(BM_Memcmp)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    // The process number keeps programs running at the same time out of one another's files.
    auto p = std::filesystem::temp_directory_path() / ("bdelta-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return folder;
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  // The stream is a temporary, flushed and closed at the end of this statement, so a command
  // started next finds the whole file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int Run(const std::string& command) { return std::system(command.c_str()); }

// xdelta3 as a whole process; BM_XDelta3Start is its start-up alone, to be
// taken off when comparing.
void BM_XDelta3Encode(benchmark::State& run) {
  const Pair& pair = Case(int(run.range(0)));
  const auto dir = Folder();
  Write(dir / "old", pair.old);
  Write(dir / "new", pair.new_);
  // -s names the old state as the source, and -f allows overwriting, which repeated iterations
  // need because they write the same delta file.
  const std::string cmd = "xdelta3 -e -f -s " + (dir / "old").string() + " " +
                          (dir / "new").string() + " " + (dir / "delta").string();
  for (auto _ : run)
    if (Run(cmd) != 0) run.SkipWithError("xdelta3 failed");
  // Read after the loop, when the command has written the file.
  Label(run, std::filesystem::file_size(dir / "delta"));
}
BENCHMARK(BM_XDelta3Encode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_XDelta3Decode(benchmark::State& run) {
  const Pair& pair = Case(int(run.range(0)));
  const auto dir = Folder();
  Write(dir / "old", pair.old);
  Write(dir / "new", pair.new_);
  // Makes the delta to decode, before timing starts.
  Run("xdelta3 -e -f -s " + (dir / "old").string() + " " + (dir / "new").string() + " " +
      (dir / "delta").string());
  const std::string cmd = "xdelta3 -d -f -s " + (dir / "old").string() + " " +
                          (dir / "delta").string() + " " + (dir / "out").string();
  for (auto _ : run)
    if (Run(cmd) != 0) run.SkipWithError("xdelta3 failed");
  Label(run, std::filesystem::file_size(dir / "delta"));
}
BENCHMARK(BM_XDelta3Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Goes through std::system as the other two do, so the shell's start is part of the time to be
// taken off. It uses no pair and is registered without a range.
void BM_XDelta3Start(benchmark::State& run) {
  for (auto _ : run) Run("xdelta3 -V >/dev/null 2>&1");
}
BENCHMARK(BM_XDelta3Start)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
