/*
 * Places participants by composing a chair position with a turn about z. A caller's seat number is
 * first reduced to a table seat, which selects both the chair and the facing formula. The mirror
 * functions use no chair positions and space participants evenly by angle instead. The functions
 * share no changing state, and their results depend only on their arguments.
 */
#include "platform/SeatPlacement.h"

#include <algorithm>
#include <cmath>

#include <glm/ext/matrix_transform.hpp>
#include <glm/ext/scalar_constants.hpp>
#include <glm/gtc/constants.hpp>

namespace {

// Chair index of each seat 1..9; every other seat number sits on chair 2.
int ChairOfSeat(int seat) {
  // With the fallback chair 2, the table uses each index from 0 to 9 once. Seat 3 gives
  // kChairs[2], chair 9.
  static const int kChairs[] = {8, 6, 9, 5, 7, 4, 0, 3, 1};
  return seat >= 1 && seat <= 9 ? kChairs[seat - 1] : 2;
}

// The seat counted without the caller's own seat.
int TableSeat(int seat, int ownSeat) { return ownSeat < seat ? seat - 1 : seat; }

// Rotation about z that turns a participant at the seat towards the focus point.
glm::mat4 FacingRotation(int tableSeat, const glm::vec3& position) {
  const glm::vec3 focus = GetSeatFocusPoint();
  const float dx = focus.x - position.x;
  const float dy = focus.y - position.y;
  // The position must differ from the focus in x or y, or this divides by zero. The origin
  // returned for other chair counts gives dx = 0, so the angle is pi up to seat 5 and 0 beyond.
  const float cosine = dx / std::sqrt(dx * dx + dy * dy);
  const float pi = glm::pi<float>();
  float angle;
  if (tableSeat <= 4) {
    angle = pi + 1.1780972f * cosine;
  } else if (tableSeat == 5) {
    angle = pi - 1.4137166f * cosine;
  } else {
    angle = -1.4137166f * cosine;
  }
  return glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
}

}  // namespace

glm::vec3 GetSeatFocusPoint() { return glm::vec3(0.0f, -0.9f, 1.3f); }

glm::vec3 GetSeatPosition(int seat, const std::vector<glm::mat4>& chairs) {
  if (chairs.size() != 10) return glm::vec3(0.0f);
  const glm::vec4& translation = chairs[static_cast<size_t>(ChairOfSeat(seat))][3];
  return glm::vec3(translation.x, translation.y, translation.z + 1.1f);
}

void PlaceAtSeat(glm::mat4& transform, int seat, int ownSeat,
                 const std::vector<glm::mat4>& chairs) {
  const int tableSeat = TableSeat(seat, ownSeat);
  const glm::vec3 position = GetSeatPosition(tableSeat, chairs);
  const glm::mat4 turned = FacingRotation(tableSeat, position) * transform;
  // Copying just three columns leaves out the translation that the rotation has swung around.
  for (int column = 0; column < 3; ++column) transform[column] = turned[column];
  transform[3] = glm::vec4(position, 1.0f);
}

void PlaceInSeatFrame(glm::mat4& transform, int seat, int ownSeat,
                      const std::vector<glm::mat4>& chairs) {
  const int tableSeat = TableSeat(seat, ownSeat);
  const glm::vec3 position = GetSeatPosition(tableSeat, chairs);
  transform =
      glm::translate(glm::mat4(1.0f), position) * FacingRotation(tableSeat, position) * transform;
}

glm::vec3 GetMirrorCentre() { return glm::vec3(0.0f, -0.9f, 1.3f); }

float GetMirrorSeatAngle(int slot, int localUser, int chairCount) {
  // Slot 3 with local user 1 becomes seat 2, at 3/11 of a turn for ten chairs. A negative
  // localUser shifts nothing.
  const int seat = localUser >= 0 && slot > localUser ? slot - 1 : slot;
  const int places = std::max(chairCount, 10) + 1;
  return glm::two_pi<float>() * static_cast<float>(seat + 1) / static_cast<float>(places);
}

void PlaceInMirrorSeat(glm::mat4& transform, int slot, int localUser, int chairCount) {
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), GetMirrorSeatAngle(slot, localUser, chairCount),
                                     glm::vec3(0.0f, 0.0f, 1.0f));
  transform = turn * transform;
  // The turn must come first, while the pose is still relative to the centre.
  transform[3] += glm::vec4(GetMirrorCentre(), 0.0f);
}
