#pragma once
// The narration stream: packets back to back, each a float64 time stamp in
// seconds, an int32 body length and the body, whose state records (uint32
// state identifier, then the payload its processor reads) follow each other
// to the body's end. Everything here reads the stream through its handle's
// position and checks every length against the bytes that are there before
// it allocates or reads: a stream from a file is outside data.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace StateSync {
class WorldState;
}

namespace NarrationStream {

struct Packet {
  double time = 0.0;
  size_t length = 0;  // body bytes
};

// The next packet from the stream's position, when its time stamp is not
// later than `clock`: its body goes into `body` (resized to it) and the
// position moves past it. False at the end of the stream, or when the next
// packet is later (the position then stays on it). A packet that does not
// fit the stream (a negative length, one past the end, a cut header)
// throws std::runtime_error naming its byte offset; nothing is allocated
// for it.
bool NextDue(const SB::FileHandle& stream, double clock, std::vector<char>& body, Packet& packet);

// Applies to `state`, in stream order, every packet from the stream's
// position whose time stamp is not later than `clock`, and leaves the
// position on the first packet not applied (or at the end). A memory stream
// is applied in place, without copying its bodies, and of each user's head,
// hand and voice-level records only the last before any other record,
// callback or fault is written: the state there, and at the end, is the one
// the records applied one by one leave. Answers the number of
// packets applied. Faults throw as NextDue and ApplyBody do, and the packets
// before the one at fault stay applied; the position is then on that packet
// when its header is at fault, past it when its body is.
//
// `afterDrawing`, when given, runs after each drawing-points record: the
// shared state keeps only each user's last node, so whoever draws them must
// take every node as it is applied.
size_t ApplyDue(const SB::FileHandle& stream, double clock, StateSync::WorldState* state,
                const std::function<void()>& afterDrawing = {});

// Applies the state records of one body to `state`, each through its
// registered processor. Throws std::runtime_error for an identifier without
// a processor or a record that runs past the body (the records before it
// stay applied).
void ApplyBody(StateSync::WorldState* state, const char* body, size_t length,
               const std::function<void()>& afterDrawing = {});

// The whole stream checked from its start: framing, every record of every
// body applied to a scratch state, and each of `offsets` (the seek index's
// stream positions) at a packet's start or the stream's end. Throws
// std::runtime_error naming the first fault. The position is kept.
void Validate(const SB::FileHandle& stream, std::vector<uint64_t> offsets);

// The time stamp of the last packet (0 without packets); false when the
// framing does not fit the stream. The position is kept.
bool LastTime(const SB::FileHandle& stream, double& last);

}  // namespace NarrationStream
