/*
 * Walks a recorded narration packet by packet, and can replace a few values while copying all
 * other bytes as they are. A packet list with checked bounds comes first; bodies are then split
 * into records, and a record whose length is not known here is applied to a scratch state just to
 * see where it ends. Rewriting collects new packets in a separate memory stream, notes how much
 * packets grew, and shifts the seek index by those amounts before either result is handed over.
 * The writer's edits turn exceptions into a logged refusal and a false result, while its queries
 * let them reach the caller.
 */
#include "Narration/NarrationRewrite.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "Narration/NarrationFileWriter.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "serialisation/SBRecords.h"
#include "serialisation/SBSerialisation.h"

namespace NarrationRewrite {

namespace {

using Types = IStateProcessor;

[[noreturn]] void RewriteCorrupt(const std::string& what, uint64_t at) {
  throw std::runtime_error("narration stream: " + what + " at byte " + std::to_string(at));
}

// The type of the argument alone decides how many bytes are written, so constants need their cast:
// int32_t(0) gives the four bytes of a slot.
template <class T>
void AppendRaw(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A four-byte length and then the text without a terminator, the layout BodyString reads back:
// "abc" takes 7 bytes.
void AppendString(std::string& out, const std::string& text) {
  AppendRaw(out, static_cast<int32_t>(text.size()));
  out.append(text);
}

// Reads a plain value at `at` of a body, checked against its end.
template <class T>
T BodyValue(const std::vector<char>& body, size_t at, uint64_t where) {
  // The first test keeps the unsigned subtraction from wrapping. In a body of 10 bytes, a
  // four-byte value at 8 has only 2 bytes left and is refused.
  if (body.size() < at || body.size() - at < sizeof(T)) RewriteCorrupt("a record cut short", where);
  T value;
  // Copied rather than read through a cast pointer, since records follow strings of any length and
  // a value may sit at an unaligned offset.
  std::memcpy(&value, body.data() + at, sizeof value);
  return value;
}

// A String at `at` of a body: its text, and the byte after it.
std::pair<std::string, size_t> BodyString(const std::vector<char>& body, size_t at,
                                          uint64_t where) {
  const int32_t n = BodyValue<int32_t>(body, at, where);
  // BodyValue has already proved that the four length bytes fit, so this subtraction cannot wrap.
  // With a body of 10 bytes and `at` 2, four bytes remain: a length of 4 passes, 5 is refused.
  if (n < 0 || static_cast<size_t>(n) > body.size() - at - 4)
    RewriteCorrupt("a string of " + std::to_string(n) + " bytes past its packet", where);
  return {std::string(body.data() + at + 4, static_cast<size_t>(n)), at + 4 + size_t(n)};
}

// Expects a span from Packets, whose length was checked against the stream, so the allocation
// cannot exceed the stream's size. An empty packet gives an empty vector without a read. The
// stream's position moves.
std::vector<char> ReadBody(const SB::FileHandle& stream, const PacketSpan& packet) {
  std::vector<char> body(packet.length);
  stream.Seek(packet.start);
  if (packet.length && !stream.Read(body.data(), packet.length))
    RewriteCorrupt("an unreadable packet body", packet.start);
  return body;
}

// Makes in an index entry's stored state the same change the walk makes in the records; without it
// the entry would still hold the old values while the stream holds the new ones.
void ChangeEntry(NarrationFile::NarrationIndexEntry& entry, const Change& change) {
  namespace O = StateSync::RecordOffset;
  StateSync::WorldState& state = entry.state;
  if (change.avatar) {
    state.SetRecordValue<uint8_t>(O::UserAvatarVersions, change.avatarVersion);
    std::vector<std::string> urls;
    state.GetSection(26, urls);
    // The stored list may be shorter or empty, so it is filled up before slot 0 is written. A list
    // that is already longer keeps its length, and the other slots keep their text.
    if (urls.size() < 32) urls.resize(32);
    urls[0] = change.avatarURL;
    state.SetSection(26, urls);
  }
  if (change.colour) state.SetRecordValue<int32_t>(O::UserColors, change.colourValue);
  if (change.project) state.SetSection(0, change.projectName);
}

}  // namespace

// Only headers are read, jumping from one to the next, so a framing fault anywhere in the stream
// shows before a caller touches the first body. An invalid handle counts as a stream without
// packets. The position is not restored.
std::vector<PacketSpan> Packets(const SB::FileHandle& stream) {
  std::vector<PacketSpan> packets;
  if (!stream.Valid()) return packets;
  const uint64_t size = stream.GetSize();
  for (uint64_t at = 0; at < size;) {
    if (size - at < 12) RewriteCorrupt("a packet header cut short", at);
    char header[12];
    stream.Seek(at);
    if (!stream.Read(header, 12)) RewriteCorrupt("an unreadable packet header", at);
    PacketSpan packet;
    int32_t length = 0;
    std::memcpy(&packet.time, header, 8);
    std::memcpy(&length, header + 8, 4);
    // The header is known to fit, so the subtraction cannot wrap. In a stream of 50 bytes, a
    // packet at 20 has room for 18 body bytes; a length of 19 throws.
    if (length < 0 || static_cast<uint64_t>(length) > size - at - 12)
      RewriteCorrupt("a packet of " + std::to_string(length) + " bytes that does not fit", at);
    packet.start = at + 12;
    packet.length = static_cast<uint64_t>(length);
    packets.push_back(packet);
    // Moves on by at least the 12 header bytes, so the loop ends even on a run of empty packets.
    at = packet.start + packet.length;
  }
  return packets;
}

// The record's length is stored nowhere; it shows only in how far the processor moves the
// position. Callers therefore use this both to change a state and to step over a record.
void ApplyRecord(const SB::FileHandle& records, size_t end, StateSync::WorldState* scratch) {
  const size_t at = records.Tell();
  if (end - at < 4) RewriteCorrupt("a state record cut short", at);
  uint32_t id = 0;
  if (!records.Read(reinterpret_cast<char*>(&id), 4)) RewriteCorrupt("an unreadable record", at);
  // The assertion of an unknown identifier is never raised: the walk stops
  // before it, since what follows cannot be framed.
  if (!StateProcessorRegister::Find(id))
    RewriteCorrupt("the unknown state id " + std::to_string(id), at);
  // The identifier was read only to look it up; processing has to begin at the record's first byte
  // again.
  records.Seek(at);
  try {
    StateProcessorRegister::ProcessState(scratch, records, false);
  } catch (const std::exception& error) {
    RewriteCorrupt("a damaged record of state " + std::to_string(id) + " (" + error.what() + ")",
                   at);
  }
  // The end can be checked only after the processor has run, so `scratch` may already have changed
  // when this throws.
  if (records.Tell() > end) RewriteCorrupt("a state record past its packet", at);
}

// Goes over the record twice: applying it finds its end, then the bytes from `position` to there
// are copied unchanged. The state is already updated if the copy then fails.
void CopyStatePacket(const SB::FileHandle& source, SB::FileHandle& destination, uint64_t position,
                     StateSync::WorldState* state) {
  source.Seek(position);
  ApplyRecord(source, source.GetSize(), state);
  const size_t end = source.Tell();
  const size_t n = end - position;
  std::vector<char> bytes(n);
  source.Seek(position);
  if (n && (!source.Read(bytes.data(), n) || !destination.Write(bytes.data(), n)))
    RewriteCorrupt("a record that could not be copied", position);
  source.Seek(end);
}

void ForEachRecord(const SB::FileHandle& stream, StateSync::WorldState* scratch,
                   const Visitor& visit) {
  for (const PacketSpan& packet : Packets(stream)) {
    const std::vector<char> body = ReadBody(stream, packet);
    if (body.empty()) continue;
    // The handle reads straight from `body`, which must outlive it; `body` is declared first and
    // so is destroyed last.
    SB::FileHandle records(new SB::MemoryFileNoCopy(body.data(), body.size()), "packet");
    while (records.Tell() < body.size()) {
      const size_t at = records.Tell();
      const uint32_t id = BodyValue<uint32_t>(body, at, packet.start + at);
      if (!StateProcessorRegister::Find(id))
        RewriteCorrupt("the unknown state id " + std::to_string(id), packet.start + at);
      records.Seek(at + 4);
      bool consumed = false;
      try {
        consumed = visit(id, records, at, packet.time);
      } catch (const std::runtime_error&) {
        throw;
      } catch (const std::exception& error) {
        RewriteCorrupt(
            "a damaged record of state " + std::to_string(id) + " (" + error.what() + ")",
            packet.start + at);
      }
      if (!consumed) {
        // The visitor may have read part of the payload, so the record is applied from its
        // identifier, wherever the visitor stopped.
        records.Seek(at);
        ApplyRecord(records, body.size(), scratch);
      }
      // Also demands progress: a visitor that claimed the record but left the position at or
      // before its start would keep the loop on the same record.
      if (records.Tell() > body.size() || records.Tell() <= at)
        RewriteCorrupt("a state record past its packet", packet.start + at);
    }
  }
}

void Rewrite(SB::FileHandle& recording, std::map<double, NarrationFile::NarrationIndexEntry>& index,
             const Change& change, std::vector<std::string>* replaced) {
  if (!recording.Valid()) throw std::runtime_error("Invalid narration file");
  // Reading packets moves the handle's position, so it is remembered here and put back when the
  // walk fails.
  const size_t kept = recording.Tell();
  StateSync::WorldState scratch;
  SB::FileHandle output(new SB::MemoryFileAppenable(), "");
  // (old start of a packet, bytes it grew): index positions after a packet
  // move by its growth.
  std::vector<std::pair<uint64_t, int64_t>> growth;
  std::vector<std::string> names;
  try {
    for (const PacketSpan& packet : Packets(recording)) {
      const std::vector<char> body = ReadBody(recording, packet);
      SB::FileHandle records(new SB::MemoryFileNoCopy(body.data(), body.size()), "packet");
      std::string out;
      out.reserve(body.size());
      while (records.Tell() < body.size()) {
        const size_t at = records.Tell();
        const uint64_t where = packet.start + at;
        const uint32_t id = BodyValue<uint32_t>(body, at, where);
        const bool slotted = id == Types::UserAvatarURLs || id == Types::UserAvatarVersions ||
                             id == Types::UserColors;
        const bool rewrites =
            (change.avatar && (id == Types::UserAvatarURLs || id == Types::UserAvatarVersions)) ||
            (change.colour && id == Types::UserColors) ||
            (change.project && id == Types::OpenedProject);
        // Slotted records carry an int32 slot after the identifier, and only slot 0 is replaced;
        // the same record for slot 3 goes to the copying branch. An opened project has no slot, so
        // its string starts at `at + 4`, where the slotted values start at `at + 8`.
        if (rewrites && (!slotted || BodyValue<int32_t>(body, at + 4, where) == 0)) {
          AppendRaw(out, id);
          size_t next = 0;
          if (id == Types::OpenedProject) {
            auto [old, after] = BodyString(body, at + 4, where);
            AppendString(out, change.projectName);
            // A name met several times is listed once, in the place where it first appeared.
            if (std::find(names.begin(), names.end(), old) == names.end()) names.push_back(old);
            next = after;
          } else if (id == Types::UserAvatarURLs) {
            auto [old, after] = BodyString(body, at + 8, where);
            AppendRaw(out, int32_t(0));
            AppendString(out, change.avatarURL);
            next = after;
          } else if (id == Types::UserAvatarVersions) {
            // The value is dropped; the call is there for its bounds check, so a record cut short
            // throws instead of being replaced.
            BodyValue<uint8_t>(body, at + 8, where);
            AppendRaw(out, int32_t(0));
            AppendRaw(out, change.avatarVersion);
            next = at + 9;
          } else {
            BodyValue<int32_t>(body, at + 8, where);
            AppendRaw(out, int32_t(0));
            AppendRaw(out, change.colourValue);
            next = at + 12;
          }
          // Steps by the old record's size, not the new one's. An old project "abcd" at 0 ends at
          // 12, whatever the length of the name written in its place.
          records.Seek(next);
        } else {
          // Applied only to learn where the record ends; its bytes then go over exactly as they
          // were.
          ApplyRecord(records, body.size(), &scratch);
          out.append(body.data() + at, records.Tell() - at);
        }
      }
      // The header holds the length as an int32, and a longer replacement string can push a body
      // past what that can express.
      if (out.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        RewriteCorrupt("a packet grown past 2 GiB", packet.start);
      const int32_t length = static_cast<int32_t>(out.size());
      if (!output.Write(reinterpret_cast<const char*>(&packet.time), 8) ||
          !output.Write(reinterpret_cast<const char*>(&length), 4) ||
          (length && !output.Write(out.data(), out.size())))
        throw std::runtime_error("the rewritten narration stream could not be written");
      const int64_t grew = static_cast<int64_t>(out.size()) - static_cast<int64_t>(body.size());
      // Keyed by the old header's start, 12 bytes before the body, because index offsets refer to
      // packet starts in the old stream. Growth is negative when the new text is shorter.
      if (grew) growth.emplace_back(packet.start - 12, grew);
    }
  } catch (...) {
    recording.Seek(kept);
    throw;
  }
  std::map<double, NarrationFile::NarrationIndexEntry> moved;
  for (const auto& [time, old] : index) {
    NarrationFile::NarrationIndexEntry entry;
    // The edits go to a deep copy in a new map, so the caller's index stays whole until the final
    // assignment.
    old.state.DeepCopy(entry.state);
    entry.fileOffset = old.fileOffset;
    entry.drawingNodes = old.drawingNodes;
    ChangeEntry(entry, change);
    int64_t shift = 0;
    for (const auto& [start, grew] : growth)
      if (start < old.fileOffset) shift += grew;
    entry.fileOffset = static_cast<uint64_t>(static_cast<int64_t>(old.fileOffset) + shift);
    moved.emplace(time, std::move(entry));
  }
  // The new recording is handed over at its start, not at the position the old one had.
  output.Seek(0);
  recording = output;
  index = std::move(moved);
  if (replaced) *replaced = std::move(names);
}

}  // namespace NarrationRewrite

// ---------------------------------------------------------------------------
// The file writer's rewrites and queries

namespace {

constexpr const char* kNarrationRewriteInvalid = "Invalid narration file";

void NarrationRewriteRefused(const std::string& what) {
  Print(LOG_ERROR, "The narration stream was not rewritten: %s", what.c_str());
  Print(LOG_ERROR, "File:%s\nline:%d\n", __FILE__, __LINE__);
}

// The boundary between the throwing walk and the writer's yes-or-no results: a std::exception is
// logged and becomes false, with recording and index not replaced.
bool NarrationRewriteRun(SB::FileHandle& recording,
                         std::map<double, NarrationFile::NarrationIndexEntry>& index,
                         const NarrationRewrite::Change& change,
                         std::vector<std::string>* replaced = nullptr) {
  if (!recording.Valid()) {
    Print(LOG_ERROR, "%s", kNarrationRewriteInvalid);
    Print(LOG_ERROR, "File:%s\nline:%d\n", __FILE__, __LINE__);
    return false;
  }
  try {
    NarrationRewrite::Rewrite(recording, index, change, replaced);
    return true;
  } catch (const std::exception& error) {
    NarrationRewriteRefused(error.what());
    return false;
  }
}

}  // namespace

// A refused rewrite still returns the file, with its old recording and index, so `changed` is the
// only sign of failure in the result.
NarrationFile NarrationFileWriter::ChangeSceneAvatar(NarrationFile& file, const std::string& url,
                                                     uint8_t version, bool* changed) {
  NarrationRewrite::Change change;
  change.avatar = true;
  change.avatarURL = url;
  change.avatarVersion = version;
  const bool ok = NarrationRewriteRun(file.narration.recording, file.narrationIndex, change);
  if (changed) *changed = ok;
  return file;
}

PresentationFile NarrationFileWriter::ChangeNarrationAvatar(PresentationFile& presentation,
                                                            const std::string& url, uint8_t version,
                                                            bool* changed) {
  NarrationRewrite::Change change;
  change.avatar = true;
  change.avatarURL = url;
  change.avatarVersion = version;
  // Every item is rewritten into copies first: a damaged item leaves the
  // whole presentation as it was.
  std::vector<std::pair<SB::FileHandle, std::map<double, NarrationFile::NarrationIndexEntry>>> done;
  bool ok = true;
  for (const PresentationFile::Narration& item : presentation.narrations) {
    // Rewrite assigns a new stream to the handle it is given, so working on this local one leaves
    // the presentation's own in place until all items have succeeded.
    SB::FileHandle recording = item.narrationRecording;
    std::map<double, NarrationFile::NarrationIndexEntry> index = item.narrationIndex;
    if (!NarrationRewriteRun(recording, index, change)) {
      ok = false;
      break;
    }
    done.emplace_back(recording, std::move(index));
  }
  if (ok)
    for (size_t i = 0; i < done.size(); ++i) {
      presentation.narrations[i].narrationRecording = done[i].first;
      presentation.narrations[i].narrationIndex = std::move(done[i].second);
    }
  if (changed) *changed = ok;
  return presentation;
}

// The new name goes first, followed by the listed names the stream did not have replaced, in their
// old order. A name that was listed but never opened in the stream therefore survives.
bool NarrationFileWriter::SwapProjectReference(NarrationFile& file, const std::string& project) {
  NarrationRewrite::Change change;
  change.project = true;
  change.projectName = project;
  std::vector<std::string> replaced;
  if (!NarrationRewriteRun(file.narration.recording, file.narrationIndex, change, &replaced))
    return false;
  std::vector<std::string> names{project};
  for (const std::string& name : file.projectNames)
    if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) names.push_back(name);
  file.projectNames = std::move(names);
  return true;
}

void NarrationFileWriter::CopyStatePacket(const SB::FileHandle& source, SB::FileHandle& destination,
                                          uint64_t position, StateSync::WorldState* state) {
  NarrationRewrite::CopyStatePacket(source, destination, position, state);
}

// Reading the string consumes the whole record, so the visitor returns true and it is not applied.
// The set gives the names sorted and once each.
std::set<std::string> NarrationFileWriter::GetNarrationProjects(const SB::FileHandle& stream) {
  std::set<std::string> projects;
  StateSync::WorldState scratch;
  NarrationRewrite::ForEachRecord(stream, &scratch,
                                  [&](uint32_t id, const SB::FileHandle& records, size_t, double) {
                                    if (id != IStateProcessor::OpenedProject) return false;
                                    std::string name;
                                    SB::StreamReader reader(records);
                                    SB::Serialize(reader, name);
                                    projects.insert(name);
                                    return true;
                                  });
  return projects;
}

// Only the name at the front of the payload is read here; returning false lets the walk apply the
// record and so step over whatever follows the name.
std::set<std::string> NarrationFileWriter::GetNarrationFiles(const SB::FileHandle& stream) {
  std::set<std::string> files;
  StateSync::WorldState scratch;
  NarrationRewrite::ForEachRecord(stream, &scratch,
                                  [&](uint32_t id, const SB::FileHandle& records, size_t, double) {
                                    if (id == IStateProcessor::SupplementalImage) {
                                      std::string name;
                                      SB::StreamReader reader(records);
                                      SB::Serialize(reader, name);
                                      files.insert(name);
                                    }
                                    return false;  // applied whole from its start
                                  });
  return files;
}

// Both label kinds share one set, so a text used by a plain label and a leader label comes out
// once, and the result is sorted by text rather than by time.
std::vector<std::string> NarrationFileWriter::GetNarrationLabels(const SB::FileHandle& stream) {
  std::set<std::string> labels;
  StateSync::WorldState scratch;
  NarrationRewrite::ForEachRecord(stream, &scratch,
                                  [&](uint32_t id, const SB::FileHandle& records, size_t, double) {
                                    SB::StreamReader reader(records);
                                    if (id == IStateProcessor::Labels) {
                                      std::vector<SB::Records::PlacedLabelInfo> list;
                                      SB::Serialize(reader, list);
                                      for (const auto& label : list) labels.insert(label.text);
                                      return true;
                                    }
                                    if (id == IStateProcessor::LeaderLabels) {
                                      std::vector<SB::Records::PlacedLeaderLabelInfo> list;
                                      SB::Serialize(reader, list);
                                      for (const auto& label : list) labels.insert(label.text);
                                      return true;
                                    }
                                    return false;
                                  });
  return std::vector<std::string>(labels.begin(), labels.end());
}

StateSync::WorldState NarrationFileWriter::GetMeshNamesAndOpacities(const SB::FileHandle& stream) {
  StateSync::WorldState result;
  StateSync::WorldState scratch;
  NarrationRewrite::ForEachRecord(
      stream, &scratch, [&](uint32_t id, const SB::FileHandle& records, size_t start, double) {
        if (id == IStateProcessor::ProjectMeshes || id == IStateProcessor::MeshOpacities) {
          // The visitor is called just after the identifier, but ApplyRecord expects to start on
          // it.
          records.Seek(start);
          NarrationRewrite::ApplyRecord(records, records.GetSize(), &result);
        }
        // Consuming the record here would work as well for `result`, but leaving it to the walk
        // keeps the scratch state complete for the records that follow.
        return false;  // and to the scratch state from its start again
      });
  return result;
}
