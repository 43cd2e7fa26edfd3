// The regions, the corrections, the estimate and the stored session of a
// count proofreading. The per-frame drawing is in CountProofreaderView.cpp.
#include "Foundation/CountingPointManager/CountProofreader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

// Reading, storing and clearing a session all pass this one key through ScopedKey; changing it
// would leave sessions already stored out of reach.
constexpr const char* kSessionKey = "proofSession";

}  // namespace

// ---------------------------------------------------------------- session

// The stored field order, walked alike by the writer and the reader, so the
// two can never disagree.
template <class Session, class Visit>
void ForEachField(Session& v, Visit&& visit) {
  // The fields go out by position, with no names or tags between them, so inserting, removing or
  // swapping one changes the stored layout and older sessions would be read into the wrong fields.
  visit(v.regionsProofed, v.regionCount, v.falseNegatives, v.falsePositives, v.currentRegion,
        v.stride, v.originalCount, v.finalCount, v.predictedTotal, v.proofreadTime,
        v.percentProofed, v.sampleMean, v.sampleStdDev, v.samplingError, v.regionSize, v.boundsMin,
        v.boundsMax, v.visitedRegions, v.regionOrigins, v.regionTimes, v.regionCounts);
}

void Serialize(SB::StreamWriter& s, const ProofSession& v) {
  ForEachField(v, [&s](const auto&... field) {
    using SB::Serialize;
    (Serialize(s, field), ...);
  });
}

// Reads into a local session and moves it out only after the last field, so an exception part way
// leaves the caller's session as it was.
void Serialize(SB::StreamReader& s, ProofSession& out) {
  ProofSession v;
  ForEachField(v, [&s](auto&... field) {
    using SB::Serialize;
    (Serialize(s, field), ...);
  });
  out = std::move(v);
}

// A closed database, a key that cannot be composed and an absent value all give the same default
// session, so the caller cannot tell them apart.
ProofSession ReadProofSession(const ProjectIO::DBAccessor& db) {
  ProofSession session;
  if (!db.IsOpen()) return session;
  const ProjectIO::ComposedKey key = db.ScopedKey(kSessionKey);
  std::string bytes;
  if (!key.Ok() || !db.ReadExisting(key.c_str(), bytes)) return session;
  // The file works on a pointer into bytes, which is declared earlier and therefore destroyed
  // later; keep that order.
  SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "proofSession");
  SB::StreamReader reader(file);
  Serialize(reader, session);
  return session;
}

bool StoreProofSession(ProjectIO::DBAccessor& db, const ProofSession& session) {
  if (!db.IsOpen()) return false;
  SB::FileHandle file(new SB::MemoryFileAppenable(), "proofSession");
  {
    // The inner scope destroys the writer before the buffer's pointer and size are taken below, so
    // nothing it does on destruction can come too late.
    SB::StreamWriter writer(file);
    Serialize(writer, session);
  }
  const ProjectIO::ComposedKey key = db.ScopedKey(kSessionKey);
  return key.Ok() &&
         db.PutValue(key.c_str(), std::string_view(file.GetPointerConst(), file.GetSize()));
}

// ---------------------------------------------------------------- proofreader

CountProofreader::CountProofreader()
    : m_random(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
}

// Only the last session is replaced; a proofreading in progress keeps its regions and counters
// until Resume copies the session over them.
void CountProofreader::InjectDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  m_lastSession = ReadProofSession(m_db);
}

// Leaves the bounds, the region size, the stride and the last session alone. Stop and Resume
// depend on this: both call it while the last session must survive.
void CountProofreader::Reset() {
  m_regionOrigins.clear();
  m_visitedRegions.clear();
  m_regionTimes.clear();
  m_regionCounts.clear();
  m_stridePercent.clear();
  m_falsePositives = 0;
  m_falseNegatives = 0;
  m_regionsProofed = 0;
  m_originalCount = 0;
  m_regionCount = 0;
  m_currentRegion = 0;
  m_percentProofed = 0.0f;
}

// Share of the box's volume covered by that many regions of the current size. With a 10 x 10 x 10
// box and 5 x 5 x 5 regions, 3 regions give 3 * 100 * 125 / 1000 = 37.5.
float CountProofreader::PercentOf(int regions) const {
  const glm::vec3 extent = glm::abs(m_boundsMax - m_boundsMin);
  const double box = double(extent.x) * extent.y * extent.z;
  const double region = double(m_regionSize.x) * m_regionSize.y * m_regionSize.z;
  // A flat box has no volume: its regions then share it equally.
  if (!(box > 0.0)) return m_regionCount > 0 ? float(100.0 * regions / m_regionCount) : 0.0f;
  return float(double(regions) * 100.0 * region / box);
}

// Cuts the box into k parts along each divided axis and counts the points by region; true when no
// region exceeds kMaxRegionPoints. k must be at least 1. After a false below kMaxDivisions
// m_regionCounts is empty, so the caller has to try a larger k; at kMaxDivisions the counts are
// filled in either way.
bool CountProofreader::Divide(int k, const std::vector<glm::vec3>& positions) {
  const glm::vec3 extent = glm::abs(m_boundsMax - m_boundsMin);
  m_regionOrigins.clear();
  m_regionCounts.clear();
  m_regionSize = extent / float(k);
  // The first thin axis (three times its extent at most each other one) is
  // not divided.
  int thin = -1;
  for (int a = 0; a < 3 && thin < 0; ++a) {
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    if (3.0f * extent[a] <= extent[b] && 3.0f * extent[a] <= extent[c]) thin = a;
  }
  // For an extent of 30 x 30 x 10 and k = 3, z is thin (3 * 10 <= 30), so the regions measure 10 x
  // 10 x 10 and there are 9 of them, not 27.
  if (thin >= 0) m_regionSize[thin] = extent[thin];
  m_regionCount = thin >= 0 ? k * k : k * k * k;

  // The origins, walked x fastest, then y, then z, as the regions are
  // numbered; each axis takes few distinct values.
  glm::vec3 origin = m_boundsMin;
  m_regionOrigins.reserve(size_t(m_regionCount));
  for (int i = 0; i < m_regionCount; ++i) {
    m_regionOrigins.push_back(origin);
    // A region that reaches the upper bound ends its row. With bounds 0 to 10 and k = 2, x takes 0
    // and 5; at 5 the sum reaches 10, so x returns to 0 and y advances.
    if (m_boundsMax.x <= origin.x + m_regionSize.x) {
      origin.x = m_boundsMin.x;
      if (m_boundsMax.y <= origin.y + m_regionSize.y) {
        origin.y = m_boundsMin.y;
        origin.z += m_regionSize.z;
      } else {
        origin.y += m_regionSize.y;
      }
    } else {
      origin.x += m_regionSize.x;
    }
  }

  // Counting: a point belongs to every region whose closed box holds it (a
  // point on a shared face counts in both). The regions are found through
  // the distinct origin values of each axis.
  std::vector<float> axes[3];
  for (const glm::vec3& o : m_regionOrigins)
    for (int a = 0; a < 3; ++a) axes[a].push_back(o[a]);
  for (auto& values : axes) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  // Region of each origin cell (-1: none); the first region of an origin
  // keeps it.
  const size_t nx = axes[0].size(), ny = axes[1].size(), nz = axes[2].size();
  std::vector<int> index(nx * ny * nz, -1);
  for (int i = 0; i < m_regionCount; ++i) {
    size_t cell[3];
    for (int a = 0; a < 3; ++a)
      cell[a] =
          size_t(std::lower_bound(axes[a].begin(), axes[a].end(), m_regionOrigins[size_t(i)][a]) -
                 axes[a].begin());
    // The lookup in the counting loop below uses the same x-fastest formula, so the two must
    // change together. The searches find exact matches because the axis values were copied from
    // these origins.
    int& slot = index[(cell[2] * ny + cell[1]) * nx + cell[0]];
    if (slot < 0) slot = i;
  }
  std::vector<int> counts(size_t(m_regionCount), 0);
  std::vector<size_t> hits[3];
  for (const glm::vec3& p : positions) {
    bool any = true;
    for (int a = 0; a < 3 && any; ++a) {
      hits[a].clear();
      // Origins o with o <= p <= o + size: o in [p - size, p].
      const float lo = p[a] - m_regionSize[a];
      auto it = std::lower_bound(axes[a].begin(), axes[a].end(), lo);
      // p - size is rounded: the origin just below it may still reach p.
      if (it != axes[a].begin()) --it;
      for (; it != axes[a].end() && *it <= p[a]; ++it)
        if (p[a] <= *it + m_regionSize[a]) hits[a].push_back(size_t(it - axes[a].begin()));
      any = !hits[a].empty();
    }
    // A point outside the regions on some axis is counted nowhere. Leaving here also matters
    // because the axis loop stopped early, so the hits of later axes may still belong to the
    // previous point.
    if (!any) continue;
    // Each combination of the axis hits is one region. With x origins 0 and 5 and size 5, a point
    // at x = 5 hits both; if y and z have one hit each, it counts in two regions, so the counts
    // can add up to more than the number of points.
    for (size_t z : hits[2])
      for (size_t y : hits[1])
        for (size_t x : hits[0]) {
          const int region = index[(z * ny + y) * nx + x];
          if (region >= 0) ++counts[size_t(region)];
        }
  }
  const bool fits =
      std::all_of(counts.begin(), counts.end(), [](int c) { return c <= kMaxRegionPoints; });
  // A division that is not kept needs no counts by region.
  if (!fits && k < kMaxDivisions) return false;
  // The keys ascend, so the end is the right hint. An existing key would keep its old value, which
  // is why the map is cleared on entry.
  for (int i = 0; i < m_regionCount; ++i)
    m_regionCounts.emplace_hint(m_regionCounts.end(), i, counts[size_t(i)]);
  return fits;
}

// Divides the current bounds, which must be set beforehand. Up to kMaxRegionPoints points,
// including none, make a single region covering the whole box.
void CountProofreader::Setup(const std::vector<glm::vec3>& positions) {
  const int n = static_cast<int>(positions.size());
  m_originalCount = n;
  m_stridePercent.clear();
  m_regionTimes.clear();
  if (n <= kMaxRegionPoints) {
    m_regionOrigins = {m_boundsMin};
    m_regionSize = glm::abs(m_boundsMax - m_boundsMin);
    m_regionCount = 1;
    m_regionCounts = {{0, n}};
    m_regionTimes = {{0, 0.0f}};
    m_stridePercent = {{1, 100.0f}};
    return;
  }
  // The division is between integers: 9.5 times the limit gives 9, whose cube root of about 2.08
  // rounds up to 3. This is only a first guess assuming evenly spread points; the loop raises k
  // while a region is too full, and keeps the division at kMaxDivisions even if it is.
  int k = std::max(1, static_cast<int>(std::ceil(std::cbrt(double(n / kMaxRegionPoints)))));
  k = std::min(k, kMaxDivisions);
  while (!Divide(k, positions) && k < kMaxDivisions) ++k;
  for (int i = 0; i < m_regionCount; ++i) m_regionTimes[i] = 0.0f;
  m_percentProofed = PercentOf(m_regionsProofed);
  // Rounded up, this is the most regions a stride can visit, the case of a start at region 0. With
  // 9 regions, stride 2 visits (9 + 1) / 2 = 5, and strides 1 to 7 are listed.
  for (int s = 1; s <= m_regionCount - 2; ++s)
    m_stridePercent[s] = PercentOf((m_regionCount + s - 1) / s);
}

// Picks a random starting offset, which the stride then repeats: with 9 regions and stride 3,
// starting at 1 visits 1, 4 and 7. The visited list is appended to while the count is set to 1, so
// the list must be empty for the two to agree.
void CountProofreader::Start() {
  // Every offset below the stride can start (within the regions there are).
  const int offsets = std::min(std::max(m_stride, 1), std::max(m_regionCount, 1));
  m_currentRegion = offsets <= 1 ? 0 : int(m_random() % uint32_t(offsets));
  m_visitedRegions.push_back(m_currentRegion);
  m_regionsProofed = 1;
  m_percentProofed = PercentOf(1);
}

// Returns false and stays on the current region when the stride would pass the last one. A region
// reached again after going back is not counted as proofed twice.
bool CountProofreader::NextRegion() {
  const int next = m_currentRegion + m_stride;
  if (next >= m_regionCount) return false;
  m_currentRegion = next;
  if (std::find(m_visitedRegions.begin(), m_visitedRegions.end(), next) == m_visitedRegions.end()) {
    m_visitedRegions.push_back(next);
    ++m_regionsProofed;
    m_percentProofed = PercentOf(m_regionsProofed);
  }
  return true;
}

// A negative result means there was no earlier region and the current one is kept: from region 1
// with stride 3 it returns -2.
int CountProofreader::PreviousRegion() {
  const int previous = m_currentRegion - m_stride;
  if (previous >= 0) m_currentRegion = previous;
  return previous;
}

int CountProofreader::GetMaxStride() const {
  return m_stridePercent.empty() ? 2 : m_stridePercent.rbegin()->first;
}

// With fewer than two strides listed, any stride gives 100; otherwise a stride that is not listed
// throws, so callers should stay between 1 and GetMaxStride.
float CountProofreader::GetStridePercentage(int stride) const {
  if (m_stridePercent.size() < 2) return 100.0f;
  auto it = m_stridePercent.find(stride);
  if (it == m_stridePercent.end()) throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

// Passing false takes back an earlier addition, in the total and in the current region's count, so
// it must be called while that same region is current.
void CountProofreader::AddedPoint(bool added) {
  const int d = added ? 1 : -1;
  m_falseNegatives += d;
  m_regionCounts[m_currentRegion] += d;
}

void CountProofreader::DeletedPoint(bool deleted) {
  const int d = deleted ? 1 : -1;
  m_falsePositives += d;
  m_regionCounts[m_currentRegion] -= d;
}

// An index without an origin falls back to the lower bound. The optional widening adds a tenth of
// the region size on each side of the returned box only; the counts still refer to the unwidened
// regions.
std::pair<glm::vec3, glm::vec3> CountProofreader::GetRegionBox() const {
  glm::vec3 origin = m_boundsMin;
  if (m_currentRegion >= 0 && size_t(m_currentRegion) < m_regionOrigins.size())
    origin = m_regionOrigins[size_t(m_currentRegion)];
  std::pair<glm::vec3, glm::vec3> box{origin, origin + m_regionSize};
  if (ConfigManager::GetBoolVariable("showProofRegionOvelap")) {
    box.first -= 0.1f * m_regionSize;
    box.second += 0.1f * m_regionSize;
  }
  return box;
}

// The session in memory is dropped even when the database is closed or the key cannot be composed.
void CountProofreader::ClearLastSession() {
  m_lastSession = ProofSession();
  if (!m_db.IsOpen()) return;
  const ProjectIO::ComposedKey key = m_db.ScopedKey(kSessionKey);
  if (key.Ok()) m_db.DeleteKey(key.c_str());
}

CountProofreader::Statistics CountProofreader::ComputeStatistics() const {
  Statistics stats;
  std::vector<double> sample;
  for (const auto& [region, time] : m_regionTimes) {
    // A region counts as sampled once time was spent in it; the current one is included even at
    // zero time, as it may have only just been opened.
    if (!(time > 0.0f) && region != m_currentRegion) continue;
    auto count = m_regionCounts.find(region);
    sample.push_back(count == m_regionCounts.end() ? 0.0 : double(count->second));
  }
  stats.sampleSize = sample.size();
  // No region proofed (a stop without a start): no estimate.
  if (sample.empty() || m_regionsProofed <= 0) return stats;
  double sum = 0.0;
  for (double v : sample) sum += v;
  stats.mean = sum / double(sample.size());
  // The squares are divided by the sample size itself, not by one less: counts of 10, 14 and 18
  // give a mean of 14 and a deviation of about 3.27.
  double squares = 0.0;
  for (double v : sample) squares += (v - stats.mean) * (v - stats.mean);
  stats.standardDeviation = std::sqrt(squares / double(sample.size()));
  const double R = m_regionCount, n = m_regionsProofed;
  // Guards the formula below against dividing by zero with a single region and against the root of
  // a negative number.
  if (R < 2.0 || n > R) return stats;
  const double t = n < 30.0 ? 4.3 : 1.96;
  // The first root shrinks the error as the sample nears the whole, reaching 0 when every region
  // is proofed. With R = 9, n = 3 and a deviation of 3.27 it is 0.866 * 1.89 * 4.3, about 7.0.
  stats.samplingError =
      std::sqrt((R - n) / (R - 1.0)) * (stats.standardDeviation / std::sqrt(n)) * t;
  return stats;
}

// Turns the running state into the last session and then clears it, so the statistics and copies
// must come before Reset. The session is kept in memory only; nothing is written to the database
// here.
void CountProofreader::Stop() {
  const Statistics stats = ComputeStatistics();
  ProofSession& s = m_lastSession;
  s = ProofSession();
  s.regionsProofed = m_regionsProofed;
  s.regionCount = m_regionCount;
  s.falseNegatives = m_falseNegatives;
  s.falsePositives = m_falsePositives;
  s.currentRegion = m_currentRegion;
  s.stride = m_stride;
  s.originalCount = m_originalCount;
  // Added points were missed by the original count and deleted ones were wrongly in it: 100 with 8
  // added and 3 deleted gives 105.
  s.finalCount = m_originalCount + m_falseNegatives - m_falsePositives;
  // Extrapolates the sample mean to all regions: 9 regions with a mean of 14 predict 126.
  s.predictedTotal = float(m_regionCount * stats.mean);
  float time = 0.0f;
  for (const auto& [region, t] : m_regionTimes) time += t;
  s.proofreadTime = time;
  s.percentProofed = m_percentProofed;
  s.sampleMean = float(stats.mean);
  s.sampleStdDev = float(stats.standardDeviation);
  s.samplingError = float(stats.samplingError);
  s.regionSize = m_regionSize;
  s.boundsMin = m_boundsMin;
  s.boundsMax = m_boundsMax;
  s.visitedRegions = m_visitedRegions;
  s.regionOrigins = m_regionOrigins;
  s.regionTimes = m_regionTimes;
  s.regionCounts = m_regionCounts;
  // Reset zeroes the percentage, so it is carried across to stay readable after the stop.
  const float percent = m_percentProofed;
  Reset();
  m_percentProofed = percent;
}

// Continues at the region where the session stopped, so Start must not follow: it would pick a new
// region and set the proofed count back to 1. The last session itself is not changed.
void CountProofreader::Resume() {
  Reset();
  const ProofSession& s = m_lastSession;
  m_regionCount = s.regionCount;
  m_regionsProofed = s.regionsProofed;
  m_falseNegatives = s.falseNegatives;
  m_falsePositives = s.falsePositives;
  m_percentProofed = s.percentProofed;
  m_currentRegion = s.currentRegion;
  m_boundsMin = s.boundsMin;
  m_boundsMax = s.boundsMax;
  m_regionSize = s.regionSize;
  m_regionOrigins = s.regionOrigins;
  m_visitedRegions = s.visitedRegions;
  m_regionTimes = s.regionTimes;
  m_regionCounts = s.regionCounts;
  m_stride = s.stride;
  m_originalCount = s.originalCount;
}
