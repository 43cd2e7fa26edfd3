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
