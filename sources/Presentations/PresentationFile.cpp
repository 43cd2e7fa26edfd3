/*
 * Turns a presentation into the bytes of its file and back, with the format version in the header
 * deciding which fields exist. Read and Write handle the header first, because ReadBody and
 * WriteBody take the version from the header already in the object. Both body functions walk the
 * fields in the same order with the same version tests, so a field added to one must be added to
 * the other at the same place. ReadPreview stops after the first two body fields.
 */
#include "Presentations/PresentationFile.h"

#include <stdexcept>
#include <string>

#include "Foundation/Voxels/RasterSerialisation.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

SB::FileHandle PresentationFileEmpty(const char* name) {
  return SB::FileHandle(new SB::MemoryFileAppenable(), name);
}

// A read error gains the name of the field it happened in.
template <class F>
void PresentationField(const std::string& name, F&& body) {
  // Only std::runtime_error is caught, so a std::bad_alloc passes without a field name. A message
  // "short read" raised in the third narration leaves as "short read (presentation field
  // narrations[2])".
  try {
    body();
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    // The innermost field names it; an outer one adds nothing.
    if (what.find(" (presentation field ") != std::string::npos) throw;
    throw std::runtime_error(what + " (presentation field " + name + ")");
  }
}

// minSize is the fewest bytes one element can take. Callers cast the result to size_t and size
// lists by it, so the check has to come first: a count of -1 would turn into an enormous size.
int32_t PresentationFileCount(SB::StreamReader& s, size_t minSize) {
  int32_t count = 0;
  SB::Serialize(s, count);
  SB::Detail::CheckCount(s, count, minSize);
  return count;
}

void PresentationFileWriteNarration(SB::StreamWriter& s, const PresentationFile::Narration& n,
                                    uint16_t version) {
  SB::Serialize(s, n.narrationName);
  SB::Serialize(s, n.narrationDurationSeconds);
  SB::Serialize(s, n.narrationRecording);
  if (version >= 2) SB::Serialize(s, n.narrationThumbnail);
  if (version >= 4) {
    SB::Serialize(s, n.narrationAudioTrack);
    SB::Serialize(s, SB::Detail::CountToWrite(n.narrationIndex.size()));
    for (const auto& [time, entry] : n.narrationIndex) {
      SB::Serialize(s, time);
      // The flag picks the form of the entry and must match the reader's test, or the bytes after
      // it are taken for the wrong fields.
      SerializeIndexEntry(s, entry, version >= 5);
    }
    SB::Serialize(s, n.narrationFormatVersion);
    SB::Serialize(s, SB::Detail::CountToWrite(n.seekThumbnails.size()));
    for (const auto& [time, raster] : n.seekThumbnails) {
      SB::Serialize(s, time);
      SB::Serialize(s, raster);
    }
  }
}

void PresentationFileReadNarration(SB::StreamReader& s, PresentationFile::Narration& n,
                                   uint16_t version) {
  SB::Serialize(s, n.narrationName);
  SB::Serialize(s, n.narrationDurationSeconds);
  SB::Serialize(s, n.narrationRecording);
  // Fields the version lacks consume no bytes and keep what the constructor gave them: a version 3
  // narration ends up with an empty audio file, no index and narrationFormatVersion 1.
  if (version >= 2) SB::Serialize(s, n.narrationThumbnail);
  if (version >= 4) {
    SB::Serialize(s, n.narrationAudioTrack);
    // A time, a world state and an offset at least.
    const int32_t entries = PresentationFileCount(s, 16);
    for (int32_t i = 0; i < entries; ++i) {
      double time = 0.0;
      SB::Serialize(s, time);
      NarrationFile::NarrationIndexEntry entry;
      SerializeIndexEntry(s, entry, version >= 5);
      // A repeated time replaces the earlier entry, so the map can end up smaller than the count
      // read. The loop still runs by the count, since the bytes of each stored entry have to be
      // consumed.
      n.narrationIndex.insert_or_assign(time, std::move(entry));
    }
    SB::Serialize(s, n.narrationFormatVersion);
    // A time and a raster header at least.
    const int32_t thumbnails = PresentationFileCount(s, 8 + 16);
    for (int32_t i = 0; i < thumbnails; ++i) {
      double time = 0.0;
      SB::Serialize(s, time);
      Raster raster;
      SB::Serialize(s, raster);
      n.seekThumbnails.insert_or_assign(time, std::move(raster));
    }
  }
}

}  // namespace

PresentationFile::SupplementaryFile::SupplementaryFile() : file(PresentationFileEmpty("file")) {}

PresentationFile::Narration::Narration()
    : narrationRecording(PresentationFileEmpty("narrationRecording")),
      narrationThumbnail(PresentationFileEmpty("narrationThumbnail")),
      narrationAudioTrack(PresentationFileEmpty("narrationAudioTrack")) {}

PresentationFile::PresentationFile() : preview(PresentationFileEmpty("preview")) {}

void PresentationFile::Read(const SB::FileHandle& file, PresentationFile& presentation) {
  ReadHeader(file, presentation.header);
  SB::StreamReader reader(file);
  ReadBody(reader, presentation);
}

void PresentationFile::Write(const SB::FileHandle& file, const PresentationFile& presentation) {
  WriteHeader(file, presentation.header);
  SB::StreamWriter writer(file);
  WriteBody(writer, presentation);
}

// Needs p.header filled beforehand. A throw leaves p partly read.
void PresentationFile::ReadBody(SB::StreamReader& s, PresentationFile& p) {
  const uint16_t version = p.header.GetVersion();
  // A newer file may carry fields this build does not know: reading it as
  // version 5 would play something else than its author made.
  if (version > kCurrentFormatVersion)
    throw std::runtime_error("presentation format version " + std::to_string(version) +
                             " is newer than this build reads (up to " +
                             std::to_string(kCurrentFormatVersion) + ")");
  PresentationField("tags", [&] { SB::Serialize(s, p.tags); });
  PresentationField("preview", [&] { SB::Serialize(s, p.preview); });
  PresentationField("projects", [&] {
    // Three strings with an int32 byte count each take 3 x 4 = 12 bytes when all are empty.
    p.projects.assign(static_cast<size_t>(PresentationFileCount(s, 12)), NarrationProject());
    for (NarrationProject& project : p.projects) {
      SB::Serialize(s, project.name);
      SB::Serialize(s, project.hash);
      SB::Serialize(s, project.url);
    }
  });
  PresentationField("files", [&] {
    p.files.assign(static_cast<size_t>(PresentationFileCount(s, 16)), SupplementaryFile());
    for (SupplementaryFile& f : p.files) {
      // assign fills the list with copies of one element, so each gets a memory file of its own
      // here before its bytes are read.
      f.file = PresentationFileEmpty("file");
      SB::Serialize(s, f.name);
      SB::Serialize(s, f.format);
      SB::Serialize(s, f.file);
    }
  });
  int32_t narrations = 0;
  // The minimum applies to every version, so it can count only on the name, duration and recording
  // that version 0 has as well.
  PresentationField("narrations", [&] { narrations = PresentationFileCount(s, 16); });
  p.narrations.clear();
  p.narrations.reserve(static_cast<size_t>(narrations));
  for (int32_t i = 0; i < narrations; ++i)
    PresentationField("narrations[" + std::to_string(i) + "]", [&] {
      PresentationFileReadNarration(s, p.narrations.emplace_back(), version);
    });
  // Cleared before the version test: an object used for an earlier read would otherwise keep its
  // old modules and order after reading a version 2 file.
  p.learningModules.clear();
  p.presentationOrder.clear();
  if (version < 3) return;
  PresentationField("learningModules", [&] {
    p.learningModules.assign(static_cast<size_t>(PresentationFileCount(s, 12)), LearningModule());
    for (LearningModule& module : p.learningModules) LearningModule::Read(s, module);
  });
  int32_t items = 0;
  PresentationField("presentationOrder", [&] { items = PresentationFileCount(s, 4); });
  size_t narrationItems = 0, moduleItems = 0;
  for (int32_t i = 0; i < items; ++i) {
    int32_t kind = 0;
    PresentationField("presentationOrder", [&] { SB::Serialize(s, kind); });
    // The kind is checked while it is still a plain integer, so the cast below yields one of the
    // two named values.
    if (kind == NarrationItem)
      ++narrationItems;
    else if (kind == LearningModuleItem)
      ++moduleItems;
    else
      throw std::runtime_error("presentation item " + std::to_string(i) + " has the kind " +
                               std::to_string(kind));
    p.presentationOrder.push_back(static_cast<PresentationItemType>(kind));
  }
  // The n-th item of a kind stands for the n-th entry of that kind's list, so comparing totals is
  // enough. The order 0, 1, 0 needs two narrations and one module; entries that the order leaves
  // out are accepted.
  if (narrationItems > p.narrations.size() || moduleItems > p.learningModules.size())
    throw std::runtime_error(
        "the presentation order names " + std::to_string(narrationItems) + " narrations and " +
        std::to_string(moduleItems) + " learning modules; the file holds " +
        std::to_string(p.narrations.size()) + " and " + std::to_string(p.learningModules.size()));
}

void PresentationFile::WriteBody(SB::StreamWriter& s, const PresentationFile& p) {
  const uint16_t version = p.header.GetVersion();
  SB::Serialize(s, p.tags);
  SB::Serialize(s, p.preview);
  SB::Serialize(s, SB::Detail::CountToWrite(p.projects.size()));
  for (const NarrationProject& project : p.projects) {
    SB::Serialize(s, project.name);
    SB::Serialize(s, project.hash);
    SB::Serialize(s, project.url);
  }
  SB::Serialize(s, SB::Detail::CountToWrite(p.files.size()));
  for (const SupplementaryFile& f : p.files) {
    SB::Serialize(s, f.name);
    SB::Serialize(s, f.format);
    SB::Serialize(s, f.file);
  }
  SB::Serialize(s, SB::Detail::CountToWrite(p.narrations.size()));
  for (const Narration& n : p.narrations) PresentationFileWriteNarration(s, n, version);
  if (version < 3) return;
  SB::Serialize(s, SB::Detail::CountToWrite(p.learningModules.size()));
  for (const LearningModule& module : p.learningModules) LearningModule::Write(s, module);
  SB::Serialize(s, SB::Detail::CountToWrite(p.presentationOrder.size()));
  for (PresentationItemType kind : p.presentationOrder)
    SB::Serialize(s, static_cast<int32_t>(kind));
}

void PresentationFile::ReadPreview(const SB::FileHandle& file, SB::FileHandle& preview) {
  PresentationFileHeader header;
  ReadHeader(file, header);
  SB::StreamReader reader(file);
  std::vector<std::string> tags;
  // The tags have no fixed length, so they must be read to reach the preview. Both fields come
  // ahead of the version-dependent part of the body.
  SB::Serialize(reader, tags);
  SB::Serialize(reader, preview);
}
