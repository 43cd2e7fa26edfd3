#pragma once
// The one walk over a narration stream that rewrites single values of the
// narrator (user slot 0) or the opened project's name, record by record,
// and moves the seek index's stream positions by what the packets grew or
// shrank. Shared by the file writer's avatar and project edits and the
// player's edits of a stored narration.
//
// The walk builds a new stream beside the old one and hands it back only
// when every packet and every record of the old one was read: an unknown
// state identifier, a record that runs past its packet or a packet that
// does not fit the stream throws std::runtime_error naming the byte, and
// the caller's record is then left exactly as it was.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Narration/NarrationFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace StateSync {
class WorldState;
}

namespace NarrationRewrite {

struct Change {
  bool avatar = false;  // UserAvatarURLs and UserAvatarVersions of slot 0
  std::string avatarURL;
  uint8_t avatarVersion = 0;
  bool colour = false;  // UserColors of slot 0
  int32_t colourValue = 0;
  bool project = false;  // every OpenedProject
  std::string projectName;
};

// Rewrites the recording and the index in place (both replaced only at the
// end). The project names replaced, in the order met, go to `replaced`.
void Rewrite(SB::FileHandle& recording, std::map<double, NarrationFile::NarrationIndexEntry>& index,
             const Change& change, std::vector<std::string>* replaced = nullptr);

// The state record at `position` of `source` applied to `state` (global
// routing off), then its bytes appended at the destination's position. The
// source is left just after the record. Throws std::runtime_error for an
// identifier without a processor or a payload cut short.
void CopyStatePacket(const SB::FileHandle& source, SB::FileHandle& destination, uint64_t position,
                     StateSync::WorldState* state);

// Calls `visit(id, records, start, time)` for every state record of every
// packet from the stream's start, `records` (that packet's body) positioned
// just after the identifier, `start` the record's first byte. The visitor
// returns true when it consumed the record (leaving `records` after it);
// otherwise `records` goes back to `start` and the record is applied to
// `scratch`. Unknown identifiers and records past their
// packet throw std::runtime_error.
using Visitor =
    std::function<bool(uint32_t id, const SB::FileHandle& records, size_t start, double time)>;
void ForEachRecord(const SB::FileHandle& stream, StateSync::WorldState* scratch,
                   const Visitor& visit);

// The packets of a stream as (time, body start, body length), checked to
// fit; throws std::runtime_error naming the first that does not.
struct PacketSpan {
  double time = 0.0;
  uint64_t start = 0;  // the byte after the packet's 12-byte header
  uint64_t length = 0;
};
std::vector<PacketSpan> Packets(const SB::FileHandle& stream);

// Applies one record at `records`' position to `scratch`, checked; throws
// for an unknown identifier or one that runs past `end`.
void ApplyRecord(const SB::FileHandle& records, size_t end, StateSync::WorldState* scratch);

}  // namespace NarrationRewrite
