#pragma once
// Proofreading of a count by sampling: the box (the region of interest, or
// the whole volume) is divided into regions of at most 100 points each, the
// user visits every region or every n-th one, adds the points that were
// missed and deletes the wrong ones, and the true total of the box is
// estimated with a confidence interval from the corrected counts of the
// visited regions. Each project owns one; its counting-point manager drives
// it and stores the finished session under "proofSession".
//
// Estimate: with R regions, n of them visited, and the corrected counts of
// the sampled regions (mean m, standard deviation s over the sample, divided
// by the sample size), the total is R m and its half-width R e with
// e = sqrt((R - n) / (R - 1)) s / sqrt(n) t (finite-population correction),
// t = 4.3 below 30 visited regions (a small sample's wider interval) and
// 1.96 from 30 on.
//
// Engine thread only.

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "serialisation/SBSerialisation.h"

class GeometryRenderer;
class RoomManager;
class BaseProject;

// The saved result of a session; stored under "proofSession" (layout in
// docs/formats/metadata-store.md). The empty session is all zeros.
struct ProofSession {
  int32_t regionsProofed = 0;
  int32_t regionCount = 0;
  int32_t falseNegatives = 0;
  int32_t falsePositives = 0;
  int32_t currentRegion = 0;
  int32_t stride = 0;
  int32_t originalCount = 0;
  int32_t finalCount = 0;
  float predictedTotal = 0.0f;
  float proofreadTime = 0.0f;
  float percentProofed = 0.0f;
  float sampleMean = 0.0f;
  float sampleStdDev = 0.0f;
  float samplingError = 0.0f;
  glm::vec3 regionSize{0.0f};
  glm::vec3 boundsMin{0.0f};
  glm::vec3 boundsMax{0.0f};
  std::vector<int32_t> visitedRegions;
  std::vector<glm::vec3> regionOrigins;
  std::map<int32_t, float> regionTimes;
  std::map<int32_t, int32_t> regionCounts;
};
void Serialize(SB::StreamWriter& s, const ProofSession& session);
// Throws the stream's error for a short or damaged value.
void Serialize(SB::StreamReader& s, ProofSession& session);
// The stored session of the store's current experiment; the empty session
// when absent. A damaged value throws the stream's error.
ProofSession ReadProofSession(const ProjectIO::DBAccessor& db);
bool StoreProofSession(ProjectIO::DBAccessor& db, const ProofSession& session);

class CountProofreader {
 public:
  // The statistics of the current sample.
  struct Statistics {
    double mean = 0.0;
    double standardDeviation = 0.0;
    double samplingError = 0.0;
    size_t sampleSize = 0;
  };
  // The subdivision stops at this many divisions per axis (a minimum region
  // size of 1/32 of the box), keeping that last division, even when a region
  // still holds more than 100 points (points closer together than any region
  // can separate).
  static constexpr int kMaxDivisions = 32;
  static constexpr int kMaxRegionPoints = 100;

  // The start region is drawn from a generator seeded with the time.
  CountProofreader();

  void InjectDB(ProjectIO::DBAccessor db);
  // For reproducible sessions (tests, recordings).
  void Seed(uint32_t seed) { m_random.seed(seed); }

  void Reset();
  void SetBounds(const glm::vec3& min, const glm::vec3& max) {
    m_boundsMin = min;
    m_boundsMax = max;
  }
  void Setup(const std::vector<glm::vec3>& positions);
  void Start();
  void Stop();
  void Resume();
  bool NextRegion();
  int PreviousRegion();

  bool HasRegions() const { return !m_regionOrigins.empty(); }
  int GetStride() const { return m_stride; }
  void SetStride(int stride) { m_stride = stride; }
  int GetMaxStride() const;
  // 100 when fewer than two strides are known; a stride without an entry
  // throws std::out_of_range ("invalid map<K, T> key").
  float GetStridePercentage(int stride) const;
  void AddedPoint(bool added);
  void DeletedPoint(bool deleted);
  std::pair<glm::vec3, glm::vec3> GetRegionBox() const;
  ProofSession GetLastSession() const { return m_lastSession; }
  void ClearLastSession();
  Statistics ComputeStatistics() const;

  void Update(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project);
  void PrintResults(RoomManager* room) const;

  // ---- Inspection ----
  int GetRegionCount() const { return m_regionCount; }
  int GetRegionsProofed() const { return m_regionsProofed; }
  int GetCurrentRegion() const { return m_currentRegion; }
  int GetOriginalCount() const { return m_originalCount; }
  int GetFalsePositives() const { return m_falsePositives; }
  int GetFalseNegatives() const { return m_falseNegatives; }
  float GetPercentProofed() const { return m_percentProofed; }
  glm::vec3 GetRegionSize() const { return m_regionSize; }
  const std::vector<glm::vec3>& GetRegionOrigins() const { return m_regionOrigins; }
  const std::vector<int>& GetVisitedRegions() const { return m_visitedRegions; }
  const std::map<int, int>& GetRegionCounts() const { return m_regionCounts; }
  const std::map<int, float>& GetRegionTimes() const { return m_regionTimes; }
  const std::map<int, float>& GetStridePercentages() const { return m_stridePercent; }

 private:
  // Percent of the box volume covered by `regions` regions.
  float PercentOf(int regions) const;
  // One division with k parts per divided axis: origins and counts; false
  // when some region holds more than 100 points.
  bool Divide(int k, const std::vector<glm::vec3>& positions);

  glm::vec3 m_boundsMin{0.0f};
  glm::vec3 m_boundsMax{0.0f};
  std::vector<glm::vec3> m_regionOrigins;
  std::vector<int> m_visitedRegions;
  std::map<int, float> m_regionTimes;
  std::map<int, int> m_regionCounts;
  std::map<int, float> m_stridePercent;
  int m_originalCount = 0;
  glm::vec3 m_regionSize{0.0f};
  int m_falsePositives = 0;
  int m_falseNegatives = 0;
  int m_regionCount = 0;
  int m_regionsProofed = 0;
  int m_currentRegion = 0;
  int m_stride = 1;
  float m_percentProofed = 0.0f;
  ProjectIO::DBAccessor m_db;
  ProofSession m_lastSession;
  std::mt19937 m_random;
};
