#pragma once
// Where the participants of a shared room sit around the table and which way
// they face.
//
// Seats are numbered from 1 and map to the chairs of a ten-chair room; z is
// up. The room-manager forms take any room object with GetChairCount() and
// GetChairTransforms(std::vector<glm::mat4>&) (one world transform per chair,
// the chair's position in the fourth column).

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

// The point that seated participants face.
glm::vec3 GetSeatFocusPoint();

// The seat's chair position raised by 1.1 (eye height), in a room of exactly
// ten chairs; the origin for any other chair count.
glm::vec3 GetSeatPosition(int seat, const std::vector<glm::mat4>& chairs);

// Turns the transform to face the focus point from the seat and moves it to
// the seat, dropping its own translation. Seats are counted without the
// caller's own seat (ownSeat).
void PlaceAtSeat(glm::mat4& transform, int seat, int ownSeat, const std::vector<glm::mat4>& chairs);

// Treats the transform as a pose relative to the seat: seat translation x
// facing rotation x transform.
void PlaceInSeatFrame(glm::mat4& transform, int seat, int ownSeat,
                      const std::vector<glm::mat4>& chairs);

// The point everybody stands at in the session's mirror mode: (0, -0.9, 1.3).
glm::vec3 GetMirrorCentre();

// Mirror mode: every participant sends the pose relative to the mirror centre
// (the centre subtracted from the translation). This puts such a pose back at
// the centre, turned about the vertical axis through it by the participant's
// seat: seat = slot, one lower when the slot lies above the local user's; the
// seats share the full turn in max(chairCount, 10) + 1 places, the local
// user's own place being the unturned one. Nothing is allocated.
void PlaceInMirrorSeat(glm::mat4& transform, int slot, int localUser, int chairCount);
// The angle (radians, about z) that seat placement turns by.
float GetMirrorSeatAngle(int slot, int localUser, int chairCount);

namespace SB::Detail {
template <typename Room>
std::vector<glm::mat4> ChairsOf(Room& room) {
  std::vector<glm::mat4> chairs;
  if (room.GetChairCount() == 10) room.GetChairTransforms(chairs);
  return chairs;
}
}  // namespace SB::Detail

template <typename Room>
glm::vec3 GetSeatPosition(int seat, Room& room) {
  return GetSeatPosition(seat, SB::Detail::ChairsOf(room));
}

template <typename Room>
void PlaceAtSeat(glm::mat4& transform, int seat, int ownSeat, Room& room) {
  PlaceAtSeat(transform, seat, ownSeat, SB::Detail::ChairsOf(room));
}

template <typename Room>
void PlaceInMirrorSeat(glm::mat4& transform, int slot, int localUser, const Room* room) {
  PlaceInMirrorSeat(transform, slot, localUser, room ? room->GetChairCount() : 0);
}

template <typename Room>
void PlaceInSeatFrame(glm::mat4& transform, int seat, int ownSeat, Room& room) {
  PlaceInSeatFrame(transform, seat, ownSeat, SB::Detail::ChairsOf(room));
}
