#include "platform/SeatPlacement.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/ext/matrix_transform.hpp>

namespace {

// A room with a given number of chairs; chair i stands at (i, -i, 0.1 i).
struct FakeRoom {
  int chairCount = 10;
  int GetChairCount() const { return chairCount; }
  void GetChairTransforms(std::vector<glm::mat4>& chairs) const {
    chairs.clear();
    for (int i = 0; i < chairCount; ++i)
      chairs.push_back(glm::translate(glm::mat4(1.0f), ChairPosition(i)));
  }
  static glm::vec3 ChairPosition(int i) { return glm::vec3(float(i), -float(i), 0.1f * float(i)); }
};

glm::vec3 Raised(int chair) { return FakeRoom::ChairPosition(chair) + glm::vec3(0, 0, 1.1f); }

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5f);
  EXPECT_NEAR(actual.y, expected.y, 1e-5f);
  EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

void ExpectNear(const glm::mat4& actual, const glm::mat4& expected) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << c << "," << r;
}

TEST(SeatPlacement, SeatsMapToTheirChairs) {
  FakeRoom room;
  const int chairOfSeat[] = {2, 8, 6, 9, 5, 7, 4, 0, 3, 1, 2};  // seats 0..10
  for (int seat = 0; seat <= 10; ++seat)
    ExpectNear(GetSeatPosition(seat, room), Raised(chairOfSeat[seat]));
  ExpectNear(GetSeatPosition(-3, room), Raised(2));
}

TEST(SeatPlacement, RoomsWithoutTenChairsGiveTheOrigin) {
  FakeRoom room;
  room.chairCount = 8;
  ExpectNear(GetSeatPosition(1, room), glm::vec3(0.0f));
  room.chairCount = 11;
  ExpectNear(GetSeatPosition(1, room), glm::vec3(0.0f));
}

// The facing angle written out independently for the three seat groups.
float ExpectedAngle(int tableSeat, const glm::vec3& p) {
  const double dx = 0.0 - p.x;
  const double dy = -0.9 - p.y;
  const double c = dx / std::sqrt(dx * dx + dy * dy);
  const double pi = 3.14159265358979323846;
  if (tableSeat <= 4) return float(pi + 3.0 * pi / 8.0 * c);
  if (tableSeat == 5) return float(pi - 0.45 * pi * c);
  return float(-0.45 * pi * c);
}

glm::mat4 RotationZ(float angle) { return glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 0, 1)); }

TEST(SeatPlacement, SeatsAreCountedWithoutTheOwnSeat) {
  FakeRoom room;
  const int ownSeat = 3;
  // seat -> table seat: 1 -> 1, 2 -> 2, 4 -> 3, 5 -> 4, 7 -> 6 (third group).
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}};
  const glm::mat4 pose = glm::translate(RotationZ(0.3f), glm::vec3(5, 6, 7));
  for (const auto& [seat, tableSeat] : cases) {
    const glm::vec3 position = GetSeatPosition(tableSeat, room);
    const glm::mat4 rotation = RotationZ(ExpectedAngle(tableSeat, position));

    glm::mat4 placed = pose;
    PlaceAtSeat(placed, seat, ownSeat, room);
    glm::mat4 expected = rotation * pose;
    expected[3] = glm::vec4(position, 1.0f);  // the pose's own translation is dropped
    SCOPED_TRACE("seat " + std::to_string(seat));
    ExpectNear(placed, expected);

    glm::mat4 framed = pose;
    PlaceInSeatFrame(framed, seat, ownSeat, room);
    ExpectNear(framed, glm::translate(glm::mat4(1.0f), position) * rotation * pose);
  }
}

}  // namespace

namespace {

// Mirror seats: a pose sent relative to the mirror centre comes back at the
// centre, turned about the vertical axis through it; the local user's slot
// is left out of the seat count, and a room with more than ten chairs
// spreads the seats finer.
TEST(SeatPlacement, MirrorSeatsTurnAboutTheCentreBySeat) {
  ExpectNear(GetMirrorCentre(), glm::vec3(0.0f, -0.9f, 1.3f));
  const float step = 2.0f * 3.14159265f / 11.0f;
  struct Row {
    int slot, local, chairs;
    float angle;
  };
  const Row rows[] = {
      {0, 3, 10, 1 * step},  {2, 3, 10, 3 * step},  {4, 3, 10, 4 * step},
      {10, 0, 10, 10 * step}, {1, -1, 0, 2 * step}, {5, 2, 4, 5 * step},
      {5, 2, 14, 5 * 2.0f * 3.14159265f / 15.0f},
  };
  const glm::mat4 pose = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.1f, -0.2f)),
                                     0.4f, glm::vec3(1.0f, 0.0f, 0.0f));
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "slot " << row.slot << " local " << row.local);
    EXPECT_NEAR(GetMirrorSeatAngle(row.slot, row.local, row.chairs), row.angle, 1e-5f);
    glm::mat4 placed = pose;
    PlaceInMirrorSeat(placed, row.slot, row.local, row.chairs);
    // The same as turning the absolute pose about the axis through the centre.
    const glm::vec3 c = GetMirrorCentre();
    const glm::mat4 expected = glm::translate(glm::mat4(1.0f), c) *
                               glm::rotate(glm::mat4(1.0f), row.angle, glm::vec3(0, 0, 1)) *
                               glm::translate(glm::mat4(1.0f), -c) *
                               glm::translate(glm::mat4(1.0f), c) * pose;
    ExpectNear(placed, expected);
    // The height above the centre and the distance from the axis stay.
    EXPECT_NEAR(placed[3].z, c.z + pose[3].z, 1e-5f);
    EXPECT_NEAR(std::hypot(placed[3].x - c.x, placed[3].y - c.y), std::hypot(0.3f, 0.1f), 1e-5f);
  }
  // The room form reads the chair count; no room counts as none.
  FakeRoom room;
  room.chairCount = 14;
  glm::mat4 byRoom = pose, byCount = pose;
  PlaceInMirrorSeat(byRoom, 5, 2, &room);
  PlaceInMirrorSeat(byCount, 5, 2, 14);
  ExpectNear(byRoom, byCount);
  const FakeRoom* none = nullptr;
  byRoom = pose;
  byCount = pose;
  PlaceInMirrorSeat(byRoom, 5, 2, none);
  PlaceInMirrorSeat(byCount, 5, 2, 0);
  ExpectNear(byRoom, byCount);
}

}  // namespace
