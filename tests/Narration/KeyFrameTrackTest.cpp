// The key-frame tracks without a display: the interpolation rules of the
// camera and world-state tracks, their stored form in a real LevelDB store,
// and the timeline of the key-frame manager.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <locale>
#include <string>
#include <vector>

#include <json/json.h>
#include <leveldb/options.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Narration/CameraTrack.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/WorldStateTrack.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace O = StateSync::RecordOffset;
using StateSync::WorldState;

namespace {

// The rotation is applied first and the translation last, so the given position is the matrix's
// translation whatever the angle.
glm::mat4 Pose(glm::vec3 position, float degreesAboutZ = 0.0f) {
  return glm::translate(glm::mat4(1.0f), position) *
         glm::rotate(glm::mat4(1.0f), glm::radians(degreesAboutZ), glm::vec3(0, 0, 1));
}

// Angle in degrees between two rotations (0 for q and -q).
float AngleBetween(glm::quat a, glm::quat b) {
  // The absolute value makes q and -q count as equal, and the minimum keeps a dot product rounded
  // to just above 1 from turning acos into NaN.
  return glm::degrees(2.0f * std::acos(std::min(1.0f, std::fabs(glm::dot(a, b)))));
}

// Gives each test its own LevelDB store in a temporary directory. The directory is declared before
// the accessor, so it is destroyed after it and outlives the open store.
class StoreFixture : public testing::Test {
 protected:
  void SetUp() override { Open(); }
  // Also called by tests after Close, to read the same directory through a fresh accessor;
  // create_if_missing matters only the first time. It returns void because ASSERT_TRUE needs that.
  void Open() {
    m_db = ProjectIO::DBAccessor();
    m_db.SetDBPath((m_dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
  }
  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
};

}  // namespace

// ---- Camera track: timing and interpolation ----

TEST(CameraTrack, EvaluatesHoldsCutsAndTransitions) {
  // The null argument leaves the track without a companion object; the key frames and their
  // evaluation work on their own.
  CameraTrack track(nullptr);
  EXPECT_EQ(track.Evaluate(123).position, glm::vec3(0.0f)) << "empty: the default state";
  EXPECT_EQ(track.Evaluate(123).scale, 1.0f);
  EXPECT_EQ(track.Evaluate(123).value2, 1.0f);
  EXPECT_EQ(track.GetEndTime(), 0);

  // 0 to 150 is a smooth transition: two keys alone, the curve is symmetric
  // about u = 0.5.
  track.AddKeyFrame(0, 0, Pose({0, 0, 0}));
  track.AddKeyFrame(150, 0, Pose({10, 0, 0}));
  EXPECT_FLOAT_EQ(track.Evaluate(75).position.x, 5.0f) << "u = 0.5 at 75 ms";
  // At 37 ms u is about 0.25, so the camera has left the first key but has not reached the middle.
  EXPECT_LT(track.Evaluate(37).position.x, 5.0f);
  EXPECT_GT(track.Evaluate(37).position.x, 0.0f);
  // 6000 and 6001 are a cut.
  track.AddKeyFrame(6000, 0, Pose({20, 0, 0}));
  track.AddKeyFrame(6001, 0, Pose({30, 0, 0}));
  EXPECT_EQ(track.Evaluate(6000).position.x, 20.0f);
  EXPECT_EQ(track.Evaluate(6001).position.x, 30.0f);
  // Times outside the keys are clamped to the nearest one, never extrapolated.
  EXPECT_EQ(track.Evaluate(-50).position.x, 0.0f) << "before the first: the first";
  EXPECT_EQ(track.Evaluate(6000).position.x, 20.0f);
  EXPECT_EQ(track.Evaluate(6001).position.x, 30.0f);
  EXPECT_EQ(track.Evaluate(9000).position.x, 30.0f) << "after the last: the last";
  EXPECT_EQ(track.GetEndTime(), 6001);
}

TEST(CameraTrack, HoldAndShortGapsKeepTheEarlierState) {
  CameraTrack track(nullptr);
  // The hold covers 1000 up to 1500. The next key is 100 ms later, too short a gap for a
  // transition, so 1550 still shows the first state and 1600 jumps to the second.
  track.AddKeyFrame(1000, 500, Pose({1, 0, 0}));
  track.AddKeyFrame(1600, 0, Pose({2, 0, 0}));  // 100 ms after the hold: a cut
  track.AddKeyFrame(3000, 0, Pose({3, 0, 0}));
  EXPECT_EQ(track.Evaluate(1499).position.x, 1.0f);
  EXPECT_EQ(track.Evaluate(1550).position.x, 1.0f);
  EXPECT_EQ(track.Evaluate(1600).position.x, 2.0f);
  // 2300 is halfway between 1600 and 3000, but the earlier key at x = 1 also shapes the curve, so
  // only the bounds are checked and not 2.5.
  const float mid = track.Evaluate(2300).position.x;
  EXPECT_GT(mid, 2.0f);
  EXPECT_LT(mid, 3.0f);
  EXPECT_EQ(track.GetEndTime(), 3000);
}

TEST(CameraTrack, OppositeQuaternionsOfOneRotationDoNotSpin) {
  const glm::quat q = glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 0, 1));
  // The same orientation given as q and as -q (a matrix gives the same
  // quaternion for both, so the states are set through the stored form).
  std::map<int, CameraKeyFrame> keys;
  // q and -q have a dot product of -1. Blending them without aligning the signs would pass through
  // zero or take a long way round, though the orientation never changes.
  keys[0].state.rotation = q;
  keys[1000].state.rotation = -q;
  const std::map<int, CameraKeyFrame> back = CameraTrack::Deserialise(CameraTrack::Serialise(keys));
  // There are only two keys, so each end state also stands in for its missing outer neighbour: s0
  // repeats s1 and s3 repeats s2.
  CameraState s0 = back.at(0).state, s1 = back.at(0).state, s2 = back.at(1000).state,
              s3 = back.at(1000).state;
  for (int t : {100, 500, 900}) {
    CameraState a = s0, c = s2, d = s3;
    const CameraState r = InterpolateCameraState(0, s1, 1000, c, t, a, d);
    EXPECT_LT(AngleBetween(r.rotation, q), 0.01f) << "at " << t;
  }
}

TEST(CameraTrack, CatmullRomEnds) {
  // p0 = p1: the curve leaves p1 straight for p2, without overshoot.
  float last = 1.0f;
  // The step 0.125 is exact in binary, so u reaches exactly 1 and the end of the curve is tested
  // too.
  for (float u = 0.0f; u <= 1.0f; u += 0.125f) {
    const float v = CatmullRom(1.0f, 1.0f, 2.0f, 3.0f, u, 0.5f);
    // Comparing with the previous value checks that the curve never runs backwards, which a bound
    // on the range alone would miss.
    EXPECT_GE(v, last - 1e-6f);
    EXPECT_LE(v, 2.0f + 1e-6f);
    last = v;
  }
  // The curve passes through its two middle points: p1 at u = 0 and p2 at u = 1.
  EXPECT_FLOAT_EQ(CatmullRom(1.0f, 1.0f, 2.0f, 3.0f, 0.0f, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(CatmullRom(1.0f, 1.0f, 2.0f, 3.0f, 1.0f, 0.5f), 2.0f);
  // p1 = p2 holds p1 for the whole segment.
  for (float u : {0.0f, 0.3f, 1.0f}) EXPECT_EQ(CatmullRom(0.0f, 4.0f, 4.0f, 9.0f, u, 0.5f), 4.0f);
  EXPECT_EQ(CatmullRom(glm::vec3(0), glm::vec3(4), glm::vec3(4), glm::vec3(9), 0.5f, 0.5f),
            glm::vec3(4));
  // All four equal: the value itself (no division by a zero knot spacing).
  EXPECT_EQ(CatmullRom(2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.5f), 2.0f);
}

TEST(CameraTrack, KeyFrameTimesAddingAndMoving) {
  CameraTrack track(nullptr);
  track.AddKeyFrame(1000, 500, Pose({1, 0, 0}));
  // A time finds its key frame anywhere in the half-open span from start to start plus hold, here
  // 1000 to 1499; a miss gives (-1, -1).
  EXPECT_EQ(track.GetKeyFrameTime(1000), std::make_pair(1000, 500));
  EXPECT_EQ(track.GetKeyFrameTime(1499), std::make_pair(1000, 500));
  EXPECT_EQ(track.GetKeyFrameTime(1500), std::make_pair(-1, -1)) << "the hold's end is off it";
  EXPECT_EQ(track.GetKeyFrameTime(999), std::make_pair(-1, -1));

  // Inside the hold with a shorter span: replaced, time and hold kept.
  track.AddKeyFrame(1200, 100, Pose({7, 0, 0}));
  EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{1000, 500}}));
  EXPECT_EQ(track.Evaluate(1000).position.x, 7.0f);
  // A span reaching past the hold: a new key frame.
  track.AddKeyFrame(1200, 400, Pose({8, 0, 0}));
  EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{1000, 500}, {1200, 400}}));
  // 1300 lies in both spans; the earliest key that covers the time is the one deleted.
  track.DeleteKeyFrame(1300);  // covered by 1000 first
  EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{1200, 400}}));

  track.AddKeyFrame(3000, 0, Pose({9, 0, 0}));
  struct Move {
    int from, to, hold;
    bool moved;
  };
  // The rows run in order on one track holding 1200 (hold 400) and 3000. Refused in turn: a
  // negative time, no key at 2000, landing on 3000, a hold reaching 3100 past 3000, and a start
  // inside the hold that lasts until 1600. Starting exactly at 1600 is allowed, and the last row,
  // which changes only the hold, needs that move to have happened.
  for (const Move& m :
       {Move{1200, -1, 0, false}, Move{2000, 2500, 0, false}, Move{1200, 3000, 0, false},
        Move{1200, 2700, 400, false}, Move{3000, 1500, 0, false}, Move{3000, 1600, 0, true},
        Move{1600, 1600, 50, true}}) {
    EXPECT_EQ(track.MoveKeyFrame(m.from, m.to, m.hold), m.moved) << m.from << " -> " << m.to;
  }
  EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{1200, 400}, {1600, 50}}));
}

TEST(CameraTrack, UnimplementedOverloadLogsAndChangesNothing) {
  VelmoraTest::RecordingSink log;
  CameraTrack track(nullptr);
  // The third argument picks the overload: the camera track stores a pose matrix, the world-state
  // track takes a flag, and each only logs when given the other's form.
  track.AddKeyFrame(0, 0, true);
  EXPECT_EQ(track.GetKeyFrameCount(), 0u);
  EXPECT_TRUE(log.Contains("Attempt to use not implemented keyframe addition."));
  WorldStateTrack world;
  // Without clearing, the message logged by the camera track would satisfy the check for the
  // world-state track.
  log.Clear();
  world.AddKeyFrame(0, 0, glm::mat4(1.0f));
  EXPECT_EQ(world.GetKeyFrameCount(), 0u);
  EXPECT_TRUE(log.Contains("Attempt to use not implemented keyframe addition."));
}

// ---- Stored tracks ----

TEST_F(StoreFixture, CameraTrackRoundTripsAndDropsTheLegacyKey) {
  ASSERT_TRUE(m_db.PutValue("default::cameraTrack", "old"));
  {
    CameraTrack track(nullptr);
    track.AddKeyFrame(5, 0, Pose({9, 9, 9}));  // before the store: memory only
    // Connecting a store replaces the keys in memory with the stored ones, so the key at 5 is lost
    // here and not written.
    track.InjectDB(m_db);
    std::string value;
    EXPECT_FALSE(m_db.GetValue("default::cameraTrack", value)) << "legacy key deleted";
    EXPECT_EQ(track.GetKeyFrameCount(), 0u) << "no stored track: empty";
    track.AddKeyFrame(0, 250, Pose({1, 2, 3}, 90.0f));
    track.AddKeyFrame(4000, 0, Pose({4, 5, 6}));
    ASSERT_TRUE(m_db.GetValue("default::cameraValueTrack", value));
    // A count of 4 bytes, then 72 bytes a key: 4 for the time, 64 for sixteen floats of state and
    // 4 for the hold, which makes 148 for two keys.
    ASSERT_EQ(value.size(), 4u + 2u * 72u);
    int32_t count, time, hold;
    float f[16];
    std::memcpy(&count, value.data(), 4);
    std::memcpy(&time, value.data() + 4, 4);
    std::memcpy(f, value.data() + 8, 64);
    // The first hold follows the state: 4 for the count, 4 for the time and 64 for the floats put
    // it at offset 72.
    std::memcpy(&hold, value.data() + 72, 4);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(hold, 250);
    EXPECT_EQ(glm::vec3(f[0], f[1], f[2]), glm::vec3(1, 2, 3));
    // A turn of 90 degrees about z has the quaternion z = sin 45° and w = cos 45°, both about
    // 0.7071. The rotation is stored as x, y, z, w behind the three position floats.
    EXPECT_NEAR(f[5], std::sqrt(0.5f), 1e-6f) << "rotation z";
    EXPECT_NEAR(f[6], std::sqrt(0.5f), 1e-6f) << "rotation w";
    EXPECT_EQ(f[7], 1.0f) << "scale";
    EXPECT_EQ(f[14], 1.0f) << "rotation2 w";
  }
  // LevelDB locks its directory, so the store must be closed before it can be opened again.
  // Reading through a new track then shows that the keys came from the store and not from memory.
  m_db.Close();
  Open();
  CameraTrack again(nullptr);
  again.InjectDB(m_db);
  EXPECT_EQ(again.GetKeyFrameTimes(), (std::map<int, int>{{0, 250}, {4000, 0}}));
  EXPECT_EQ(again.Evaluate(4000).position, glm::vec3(4, 5, 6));
  again.DeleteAllKeyFrames();
  std::string value;
  // Deleting all keys removes the stored entry itself; no track with a count of zero is left
  // behind.
  EXPECT_FALSE(m_db.GetValue("default::cameraValueTrack", value));
}

TEST_F(StoreFixture, WorldStateTrackRoundTripsWholeStates) {
  // The scene fills a fixed record field, a text and a region of interest, so a loss in any of
  // these forms of storage would show.
  WorldState scene;
  scene.SetRecordValue(O::HeadTransform, Pose({1, 1, 1}));
  scene.SetShaderUniforms("{\"u\":\"0 1 0\"}");
  scene.SetROI({glm::vec3(1), glm::vec3(2)});
  {
    WorldStateTrack track;
    track.InjectDB(m_db);
    track.AddKeyFrame(0, 100, true);
    // The track has no scene to capture here, so complete states are serialised by hand and
    // overwrite what AddKeyFrame stored under the same key.
    std::map<int, WorldStateKeyFrame> keys;
    keys[0].state = scene;
    keys[0].hold = 100;
    keys[900].state = scene;
    ASSERT_TRUE(m_db.PutValue("default::worldStateTrack", WorldStateTrack::Serialise(keys)));
  }
  m_db.Close();
  Open();
  WorldStateTrack track;
  track.InjectDB(m_db);
  EXPECT_EQ(track.GetTimes(), (std::vector<std::pair<int, int>>{{0, 100}, {900, 0}}));
  const WorldState s = track.Evaluate(900);
  EXPECT_EQ(s.GetRecordValue<glm::mat4>(O::HeadTransform), Pose({1, 1, 1}));
  EXPECT_EQ(s.GetShaderUniforms(), "{\"u\":\"0 1 0\"}");
  EXPECT_EQ(s.GetROI().second, glm::vec3(2));
  // Every change is written at once.
  track.AddKeyFrame(2000, 0, true);
  std::string value;
  ASSERT_TRUE(m_db.GetValue("default::worldStateTrack", value));
  // Keys 0 and 900 from the store and the new one at 2000 make three, read from the stored bytes
  // and not from the track.
  EXPECT_EQ(WorldStateTrack::Deserialise(value).size(), 3u);
}

TEST_F(StoreFixture, UnreadableStoredTracksRaiseAndKeepTheKeyFrames) {
  CameraTrack camera(nullptr);
  camera.InjectDB(m_db);
  camera.AddKeyFrame(0, 0, Pose({1, 0, 0}));
  camera.AddKeyFrame(700, 0, Pose({2, 0, 0}));
  std::string value;
  ASSERT_TRUE(m_db.GetValue("default::cameraValueTrack", value));
  // Three bytes fewer cut into the hold of the last key. Everything before it is readable, so a
  // reader that changed the track as it went would already have done so when the error is raised.
  ASSERT_TRUE(m_db.PutValue("default::cameraValueTrack", value.substr(0, value.size() - 3)));
  try {
    camera.InjectDB(m_db);
    FAIL() << "a truncated track was read";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("IO Error. Failed on ReadInt"), std::string::npos)
        << error.what();
  }
  // The whole track must be decoded before it replaces the old keys, so a failed read leaves both
  // in place.
  EXPECT_EQ(camera.GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {700, 0}}));

  WorldStateTrack world;
  world.AddKeyFrame(10, 0, true);
  world.AddKeyFrame(20, 0, true);
  std::map<int, WorldStateKeyFrame> keys;
  keys[0].state.SetRecordValue(O::RecordVersion, StateSync::WorldRecord::kCurrentVersion + 1);
  ASSERT_TRUE(m_db.PutValue("default::worldStateTrack", WorldStateTrack::Serialise(keys)));
  EXPECT_THROW(world.InjectDB(m_db), std::runtime_error) << "a newer world state is refused";
  EXPECT_EQ(world.GetTimes(), (std::vector<std::pair<int, int>>{{10, 0}, {20, 0}}));
  // The explicit length is needed because the text contains zero bytes. Three bytes are too few
  // even for the 4-byte count.
  ASSERT_TRUE(m_db.PutValue("default::worldStateTrack", std::string("\x02\x00\x00", 3)));
  EXPECT_THROW(world.InjectDB(m_db), std::runtime_error);
  EXPECT_EQ(world.GetKeyFrameCount(), 2u);
}

// ---- World-state interpolation ----

namespace {

// Two states 1000 ms apart. At passes them also as the outer neighbours, so the blend is symmetric
// and its weight at 500 is 0.5.
struct Pair {
  WorldState a, b;
  WorldState At(int time) { return InterpolateWorldState(0, a, 1000, b, time, a, b); }
};

}  // namespace

TEST(WorldStateTrack, RotationCountTurnsAboutThePivot) {
  Pair p;
  // The turns are set on the later state: they describe the way into that key frame.
  p.b.SetRecordValue(O::RotationCount, int32_t(2));
  p.b.SetRecordValue(O::RotationDirection, glm::vec3(0, 0, 1));
  p.b.SetRecordValue(O::RotationPoint, glm::vec3(1, 0, 0));
  // Midway w = 0.5: 0.5 * 2 turns is one whole turn, back where it began.
  const glm::mat4 mid = p.At(500).GetRecordValue<glm::mat4>(O::ProjectTransformation);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(mid[c][r], c == r ? 1.0f : 0.0f, 1e-4f);
  // A quarter of the way w = 0.15625: 0.3125 turns about the pivot (1, 0, 0).
  const glm::mat4 quarter = p.At(250).GetRecordValue<glm::mat4>(O::ProjectTransformation);
  const glm::vec3 origin = glm::vec3(quarter * glm::vec4(0, 0, 0, 1));
  const float angle = 0.3125f * 6.2831855f;
  // Seen from the pivot the origin is at (-1, 0, 0). Turned by the angle it is at (-cos, -sin, 0),
  // and adding the pivot back gives (1 - cos, -sin, 0).
  const glm::vec3 expected(1.0f - std::cos(angle), -std::sin(angle), 0.0f);
  EXPECT_NEAR(origin.x, expected.x, 1e-4f);
  EXPECT_NEAR(origin.y, expected.y, 1e-4f);
  // The count itself is not blended: between the keys the later state's value is carried, and
  // exactly at the first key the earlier's.
  EXPECT_EQ(p.At(500).GetRecordValue<int32_t>(O::RotationCount), 2);
  EXPECT_EQ(p.At(0).GetRecordValue<int32_t>(O::RotationCount), 0) << "at t1: the earlier's";
}

TEST(WorldStateTrack, TransferFunctionListsOfDifferentLengths) {
  Pair p;
  std::vector<std::pair<float, glm::vec3>> three, five;
  for (int i = 0; i < 3; ++i) three.push_back({0.0f, glm::vec3(0.0f)});
  for (int i = 0; i < 5; ++i) five.push_back({1.0f, glm::vec3(float(i))});
  p.a.SetSection(18, three);
  p.b.SetSection(18, five);
  p.a.SetSection(19, std::vector<std::pair<float, float>>{{0.0f, 0.0f}});
  p.b.SetSection(19, std::vector<std::pair<float, float>>{{1.0f, 1.0f}, {3.0f, 4.0f}});
  const WorldState r = p.At(500);
  std::vector<std::pair<float, glm::vec3>> colours;
  ASSERT_TRUE(r.GetSection(18, colours));
  ASSERT_EQ(colours.size(), 5u);
  // Entries that both lists have are blended: the positions 0 and 1 give 0.5, the colours 0 and i
  // give i / 2.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(colours[i].first, 0.5f);
    EXPECT_FLOAT_EQ(colours[i].second.x, 0.5f * i);
  }
  // Entries beyond the shorter list have no partner and are taken whole from the longer one.
  for (int i = 3; i < 5; ++i) EXPECT_EQ(colours[i], five[i]);
  std::vector<std::pair<float, float>> opacities;
  ASSERT_TRUE(r.GetSection(19, opacities));
  EXPECT_EQ(opacities, (std::vector<std::pair<float, float>>{{0.5f, 0.5f}, {3.0f, 4.0f}}));
}

namespace {
struct KeyFrameTrackCommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};
}  // namespace

TEST(WorldStateTrack, UniformTextsBlendFieldByFieldWhateverTheLocale) {
  // The locale takes ownership of the facet, so it is not deleted by hand. The global locale
  // applies to streams created from now on.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new KeyFrameTrackCommaDecimals));
  Pair p;
  p.a.SetShaderUniforms("{\"colour\":\"0 1 0\",\"gain\":\"2\",\"name\":\"a b c d e\"}");
  p.b.SetShaderUniforms("{\"colour\":\"1 0 0\",\"gain\":\"4.5\",\"extra\":\"9\"}");
  const WorldState r = p.At(500);
  // Restored right after the blend, so only the interpolation runs with the comma and later tests
  // are not affected.
  std::locale::global(previous);
  Json::Value v;
  std::istringstream in(r.GetShaderUniforms());
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr));
  // Each text is split at its spaces and blended number by number: 0 and 1 give 0.5, 1 and 0 give
  // 0.5. For the gain, (2 + 4.5) / 2 is 3.25.
  EXPECT_EQ(v["colour"].asString(), "0.5 0.5 0");
  EXPECT_EQ(v["gain"].asString(), "3.25");
  EXPECT_EQ(v["name"].asString(), "a b c d e") << "five fields: kept";
  EXPECT_FALSE(v.isMember("extra")) << "exactly the members of the earlier";
  EXPECT_EQ(r.GetShaderUniforms().find('\n'), std::string::npos) << "written compactly";
  // Attached uniforms only while an attached project is named.
  p.a.SetAttachedShaderUniforms("{\"k\":\"0\"}");
  p.b.SetAttachedShaderUniforms("{\"k\":\"1\"}");
  EXPECT_EQ(p.At(500).GetAttachedShaderUniforms(), "{\"k\":\"0\"}");
  // Section 1 holds the name of the attached project. While it is empty the earlier text is
  // returned unblended, as the check before shows.
  p.a.SetSection(1, std::string("attached.vlp"));
  EXPECT_EQ(p.At(500).GetAttachedShaderUniforms(), "{\"k\":\"0.5\"}");
}

TEST(WorldStateTrack, CutPlanesAndRegionsMissingAtOneEndHold) {
  Pair p;
  // The planes lie one after the other in the record, so the second starts one vec4 further on.
  const size_t second = O::Cutplanes + sizeof(glm::vec4);
  p.b.SetRecordValue(O::Cutplanes, glm::vec4(0, 0, 1, 0.5f));  // absent in a
  p.a.SetRecordValue(second, glm::vec4(0, 0, 1, 0.0f));
  p.b.SetRecordValue(second, glm::vec4(0, 1, 0, 1.0f));
  p.b.SetROI({glm::vec3(1), glm::vec3(3)});
  const WorldState r = p.At(500);
  // A plane of all zeros counts as absent. Blending it would show a half-formed plane, so the
  // earlier state's absence holds until the later key.
  EXPECT_EQ(r.GetRecordValue<glm::vec4>(O::Cutplanes), glm::vec4(0.0f));
  const glm::vec4 turned = r.GetRecordValue<glm::vec4>(second);
  // Normals are turned, not mixed: the plain average of z and y would be (0, 0.5, 0.5), with a
  // length of only about 0.71.
  EXPECT_NEAR(glm::length(glm::vec3(turned)), 1.0f, 1e-5f);
  EXPECT_NEAR(turned.x, 0.0f, 1e-5f);
  EXPECT_NEAR(turned.y, std::sqrt(0.5f), 1e-4f) << "halfway between z and y";
  EXPECT_NEAR(turned.z, std::sqrt(0.5f), 1e-4f);
  EXPECT_EQ(r.GetROI().first, glm::vec3(0.0f)) << "a box present only later is not blended";
  p.a.SetROI({glm::vec3(0.5f), glm::vec3(1)});
  // With a box at both ends the corners are blended: 1 and 3 give 2.
  EXPECT_EQ(p.At(500).GetROI().second, glm::vec3(2.0f));
  EXPECT_TRUE(p.At(500).GetIsNewState());
}

TEST(WorldStateTrack, DecomposeAndRotationBetween) {
  const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                      glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 1, 0))) *
                      glm::scale(glm::mat4(1.0f), glm::vec3(2.5f));
  // Splitting a matrix into its parts and joining them must give the same matrix; translation, a
  // slanted rotation axis and scale are all present.
  const glm::mat4 back = RecomposeTransform(DecomposeTransform(m));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(back[c][r], m[c][r], 1e-5f);
  EXPECT_EQ(RotationBetween(glm::vec3(0, 0, 1), glm::vec3(0, 0, 1)), glm::mat4(1.0f));
  // The opposite direction (0, 0, -1) is the special case: its cross product with z is zero and
  // gives no rotation axis.
  for (glm::vec3 a :
       {glm::vec3(1, 0, 0), glm::vec3(0, 0, -1), glm::normalize(glm::vec3(1, 2, 3))}) {
    // The rotation carries the second argument onto the first, so z must land on a.
    const glm::vec3 turned =
        glm::vec3(RotationBetween(a, glm::vec3(0, 0, 1)) * glm::vec4(0, 0, 1, 0));
    EXPECT_NEAR(glm::distance(turned, a), 0.0f, 1e-5f);
  }
}

TEST(WorldStateTrack, UsePreviousCameraWithoutKeyFramesAddsNothing) {
  KeyFrameManager manager;
  auto& track = static_cast<WorldStateTrack&>(*manager.GetKeyFrameTrack(1));
  manager.SetUsePrevCamera(true);
  manager.SetIsCapturingPreview(true);
  // There is no earlier key frame to take a camera from, so the request is dropped and both flags
  // are cleared, leaving the next capture unaffected.
  track.AddKeyFrame(100, 0, true);
  EXPECT_EQ(track.GetKeyFrameCount(), 0u);
  EXPECT_FALSE(manager.GetUsePrevCamera());
  EXPECT_FALSE(manager.GetIsCapturingPreview());
}

// ---- Manager timeline ----

namespace {

// A manager with its own tracks and a short way to fill the world-state track with (time, hold)
// pairs.
struct Timeline {
  KeyFrameManager manager;
  ITrack& world() { return *manager.GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack); }
  void Keys(std::initializer_list<std::pair<int, int>> keys) {
    for (auto [time, hold] : keys) world().AddKeyFrame(time, hold, true);
  }
};

}  // namespace

TEST(KeyFrameManager, PlaybackCarriesMillisecondFractionsAndLoops) {
  Timeline t;
  t.Keys({{0, 0}, {1000, 0}});
  t.manager.SetPlayKeyFrameSequence(true);
  EXPECT_TRUE(t.manager.GetAreKeyFramesActive());
  std::vector<int> steps;
  int before = t.manager.GetTime();
  for (int i = 0; i < 3; ++i) {
    // Each step is 16.6 ms and the running sums are 16.6, 33.2 and 49.8. The time shows whole
    // milliseconds, 16, 33 and 49, and the fraction is carried to the next step.
    t.manager.Update(0.0166f);
    steps.push_back(t.manager.GetTime() - before);
    before = t.manager.GetTime();
  }
  EXPECT_EQ(steps, (std::vector<int>{16, 17, 16}));
  t.manager.Update(0.0003f);  // 0.3 ms + the 0.8 carried
  EXPECT_EQ(t.manager.GetTime(), 50);
  t.manager.SetTime(990, false);
  // 990 + 20 = 1010 lies past the last key at 1000; the excess of 10 ms is dropped, not carried
  // into the next round.
  t.manager.Update(0.02f);
  EXPECT_EQ(t.manager.GetTime(), 0) << "past the end: back to 0 on the same frame";
  t.manager.SetTime(1234, false);
  // Stopping also tidies the time: 1234 becomes 1200.
  t.manager.SetPlayKeyFrameSequence(false);
  EXPECT_EQ(t.manager.GetTime(), 1200);
  t.manager.Update(1.0f);
  EXPECT_EQ(t.manager.GetTime(), 1200) << "not playing: the time stands";
}

TEST(KeyFrameManager, SetTimeJumpsAndTimelineLength) {
  Timeline t;
  t.manager.SetTime(300, false);
  // A negative time is ignored and leaves both the current and the last time as they were.
  t.manager.SetTime(-5, true);
  EXPECT_EQ(t.manager.GetTime(), 300);
  EXPECT_EQ(t.manager.GetLastTime(), 0);
  t.Keys({{1000, 0}, {2000, 500}, {4000, 0}});
  t.manager.SetTime(4000, false);
  // The flag gives the direction. The jump records the time it left, so the last time becomes
  // 4000.
  t.manager.JumpTimeToKeyFrame(1, true);
  EXPECT_EQ(t.manager.GetTime(), 1000) << "forward from the last wraps to the first";
  EXPECT_EQ(t.manager.GetLastTime(), 4000);
  t.manager.JumpTimeToKeyFrame(1, true);
  EXPECT_EQ(t.manager.GetTime(), 2000);
  // The first step back goes from 2000 to 1000, the second finds nothing earlier and wraps.
  t.manager.JumpTimeToKeyFrame(1, false);
  t.manager.JumpTimeToKeyFrame(1, false);
  EXPECT_EQ(t.manager.GetTime(), 4000) << "backward from the first wraps to the last";
  EXPECT_EQ(t.manager.GetKeyFrameTime(1), glm::ivec2(4000, 0));
  t.manager.SetTime(2300, false);
  // 2300 is inside the hold that runs from 2000 to 2500, so the key is found although the time is
  // not at its start.
  EXPECT_EQ(t.manager.GetKeyFrameTime(1), glm::ivec2(2000, 500));
  EXPECT_EQ(t.manager.GetEndTime(), 4000);

  EXPECT_EQ(t.manager.GetTotalTime(), 10000);
  t.manager.SetTime(20000, false);
  // Going past the end lengthens the timeline: 20000 plus 5 % of 10000 is 20500. Resetting the key
  // frames brings back 10000.
  EXPECT_EQ(t.manager.GetTotalTime(), 20500) << "time + 5 % of the old length";
  t.manager.ResetUserKeyFrames();
  EXPECT_EQ(t.manager.GetTotalTime(), 10000);
  EXPECT_EQ(t.manager.GetTime(), 0);
  EXPECT_EQ(t.manager.GetEndTime(), 0);
  EXPECT_EQ(t.manager.GetAreMenusDirty(), std::make_pair(true, true));
}

TEST(KeyFrameManager, MovingTheCurrentKeyFrameRipplesLaterOnes) {
  Timeline t;
  t.Keys({{0, 0}, {1000, 200}, {2000, 0}, {3000, 100}});
  t.manager.SetTime(1000, false);
  // The current key moves by +500 and the keys after it move by the same amount, 2000 to 2500 and
  // 3000 to 3500. The key at 0 and all holds stay.
  t.manager.SetTimeAndMoveKeyFrame(1, 1500);
  EXPECT_EQ(t.manager.GetTime(), 1500);
  EXPECT_EQ(t.world().GetKeyFrameTimes(),
            (std::map<int, int>{{0, 0}, {1500, 200}, {2500, 0}, {3500, 100}}));
  // Into the next key frame's start: fails, nothing shifts.
  for (const auto& [from, to] : {std::make_pair(2500, 3500), std::make_pair(1600, 2500)}) {
    // In the second pair 1600 is not a key's start but lies in the hold from 1500 to 1700, so the
    // key at 1500 is the one to move.
    t.manager.SetTime(from, false);
    t.manager.SetTimeAndMoveKeyFrame(1, to);
    EXPECT_EQ(t.manager.GetTime(), from);
    EXPECT_EQ(t.world().GetKeyFrameTimes(),
              (std::map<int, int>{{0, 0}, {1500, 200}, {2500, 0}, {3500, 100}}));
  }
  // Earlier: the later ones follow upwards.
  t.manager.SetTime(1500, false);
  // A move of -400 takes 2500 to 2100 and 3500 to 3100, keeping the distances between the keys.
  t.manager.SetTimeAndMoveKeyFrame(1, 1100);
  EXPECT_EQ(t.world().GetKeyFrameTimes(),
            (std::map<int, int>{{0, 0}, {1100, 200}, {2100, 0}, {3100, 100}}));
}

TEST(KeyFrameManager, IntroPlaysTheCameraTrack) {
  Timeline t;
  ITrack& camera = *t.manager.GetKeyFrameTrack(KeyFrameManager::kCameraTrack);
  const int times[] = {0, 3000, 6000, 6001, 9000, 9001, 15000, 15001, 19000};
  for (int time : times) camera.AddKeyFrame(time, 0, Pose({float(time), 0, 0}));
  t.manager.SetPlayIntroSequence(true);
  // While the intro plays, the end of the timeline is taken from the camera track; the world-state
  // track is empty here.
  EXPECT_EQ(t.manager.GetEndTime(), 19000);
  t.manager.SetTime(18990, false);
  // 18990 + 11 = 19001 is just past the last key, so the intro starts again at 0.
  t.manager.Update(0.011f);
  EXPECT_EQ(t.manager.GetTime(), 0);
  t.manager.SetPlayIntroSequence(false);
  EXPECT_FALSE(t.manager.GetAreKeyFramesActive());
  EXPECT_EQ(t.manager.GetEndTime(), 0) << "the camera track counts only while the intro plays";
  t.manager.ResetCameraTransformation();
  EXPECT_FALSE(t.manager.GetPlayIntroSequence());
}

TEST(KeyFrameManager, VideoFrameSizeFollowsTheCaptureMode) {
  // The resolution is the frame height. The width is twice that for Mono 360, 16:9 for Mono and
  // Anaglyph, equal for Stereo 360 and half for Stereo 180, rounded down: 91 gives 45.
  struct Case {
    const char* mode;
    int resolution;
    glm::ivec2 size;
  };
  for (const Case& c :
       {Case{"Mono 360", 1080, {2160, 1080}}, Case{"Anaglyph", 1080, {1920, 1080}},
        Case{"Stereo 360", 1080, {1080, 1080}}, Case{"Stereo 180", 1080, {540, 1080}},
        Case{"Mono", 90, {160, 90}}, Case{"Stereo 180", 91, {45, 91}}})
    EXPECT_EQ(KeyFrameManager::GetCaptureFrameSize(c.mode, c.resolution), c.size)
        << c.mode << " " << c.resolution;
}
