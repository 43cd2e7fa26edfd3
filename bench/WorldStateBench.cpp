// The shared world state as the session server handles it every 20 ms tick:
// DeepCopy of a realistic state and the section table's stream form, each
// against memcpy of the same bytes in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"

namespace {

namespace R = SB::Records;

// 2,000 counting points, 500 mask strokes, a 256 x 256 RGBA palette and a
// noisy tracking graph, plus moving heads and hands in the record.
StateSync::WorldState& RealisticState() {
  static StateSync::WorldState state = [] {
    StateSync::WorldState made;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-100.0f, 100.0f);
    for (size_t i = 0; i < 3 * 32 * 16; ++i)
      made.SetRecordValue(StateSync::RecordOffset::HeadTransform + 4 * i, noise(random));
    std::vector<R::ColorPoint> points(2000);
    for (size_t i = 0; i < points.size(); ++i) {
      points[i].position = {noise(random), noise(random), noise(random)};
      points[i].uniqueID = static_cast<int32_t>(i);
    }
    made.SetSection(7, points);
    std::vector<R::MaskStroke> strokes(500);
    for (R::MaskStroke& stroke : strokes) stroke.values[0] = noise(random);
    made.SetSection(17, strokes);
    Raster palette(Raster::RGBA8, glm::ivec3(256, 256, 1));
    for (uint64_t i = 0; i < palette.GetDataSize(); ++i) palette.GetData()[i] = uint8_t(random());
    made.SetSection(22, palette);
    R::TrackingGraph graph;
    for (int64_t i = 0; i < 1000; ++i) {
      R::TrackingPoint& point = graph.points[i];
      point.id = i;
      point.timepoint = static_cast<int32_t>(i / 10);
      point.position = {noise(random), noise(random), noise(random)};
      if (i > 0) graph.links.insert({i - 1, i});
    }
    for (int64_t i = 0; i < 10; ++i) graph.tracks[i].id = i;
    made.SetSection(34, graph);
    return made;
  }();
  return state;
}

size_t StateBytes() {
  const StateSync::WorldState& state = RealisticState();
  return StateSync::WorldRecord::kSize + state.GetSlots().sections.GetSize();
}

void BM_DeepCopy(benchmark::State& run) {
  const StateSync::WorldState& source = RealisticState();
  for (auto _ : run) {
    StateSync::WorldState copy;
    source.DeepCopy(copy);
    benchmark::DoNotOptimize(copy.GetRecordData());
  }
  run.SetBytesProcessed(run.iterations() * StateBytes());
}
BENCHMARK(BM_DeepCopy)->Unit(benchmark::kMicrosecond);

// The section table's stream form into a reused growing memory file.
void BM_SectionTableWrite(benchmark::State& run) {
  const StateSync::WorldState& source = RealisticState();
  SB::FileHandle out(new SB::MemoryFileAppenable(), "tick");
  for (auto _ : run) {
    out.Seek(0);
    SB::StreamWriter writer(out);
    R::Serialize(writer, static_cast<const R::WorldStateSectionTable&>(source.GetSlots()));
    benchmark::DoNotOptimize(out.GetPointerConst());
  }
  run.SetBytesProcessed(run.iterations() * source.GetSlots().sections.GetSize());
}
BENCHMARK(BM_SectionTableWrite)->Unit(benchmark::kMicrosecond);

// The peer: memcpy of the record and section bytes into a fresh buffer
// (DeepCopy's peer), and into a reused one (the table write's peer).
void BM_MemcpyFresh(benchmark::State& run) {
  const StateSync::WorldState& source = RealisticState();
  const size_t sections = source.GetSlots().sections.GetSize();
  for (auto _ : run) {
    std::vector<char> copy(StateBytes());
    std::memcpy(copy.data(), source.GetRecordData(), StateSync::WorldRecord::kSize);
    std::memcpy(copy.data() + StateSync::WorldRecord::kSize,
                source.GetSlots().sections.GetPointerConst(), sections);
    benchmark::DoNotOptimize(copy.data());
  }
  run.SetBytesProcessed(run.iterations() * StateBytes());
}
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMicrosecond);

void BM_MemcpyReused(benchmark::State& run) {
  const StateSync::WorldState& source = RealisticState();
  const size_t sections = source.GetSlots().sections.GetSize();
  std::vector<char> copy(sections);
  for (auto _ : run) {
    std::memcpy(copy.data(), source.GetSlots().sections.GetPointerConst(), sections);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  run.SetBytesProcessed(run.iterations() * sections);
}
BENCHMARK(BM_MemcpyReused)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
