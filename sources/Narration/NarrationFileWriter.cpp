/*
 * Saves narration records to disk, reads them back and builds them from loose parts or from a
 * presentation's narration. The overloads that save a record end in Write, which streams it into a
 * ".part" file, compares the size on disk with what was written and only then renames it to the
 * final path. WriteFileHandle takes the same steps for bytes already in memory, but logs and
 * returns false where Write throws. ReadFile fills a newly constructed record through the stream
 * reader.
 */
#include "Narration/NarrationFileWriter.h"

#include <stdexcept>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace {

// A copy of the whole content of any readable file into a growable memory
// file sized for it; the source's position is kept.
SB::FileHandle CopyToMemory(const SB::FileHandle& source) {
  SB::FileHandle copy(new SB::MemoryFileAppenable(), source.GetPath());
  // An invalid source yields an empty memory file rather than an invalid handle, so the caller can
  // store the result unchecked.
  if (!source.Valid()) return copy;
  const size_t size = source.GetSize();
  // Content reachable through a pointer is copied in one write; otherwise it is read in chunks.
  if (const char* bytes = source.GetPointerConst()) {
    if (size && !copy.Write(bytes, size)) SB::Detail::ThrowStreamError("Write", __LINE__);
  } else {
    const size_t kept = source.Tell();
    source.Seek(0);
    std::vector<char> chunk(1 << 16);
    // The last chunk is cut to what remains: 150000 bytes go as 65536, 65536 and 18928.
    for (size_t done = 0; done < size;) {
      const size_t want = std::min(chunk.size(), size - done);
      if (!source.Read(chunk.data(), want) || !copy.Write(chunk.data(), want)) {
        // The position is put back on failure too, since the handle belongs to the caller.
        source.Seek(kept);
        SB::Detail::ThrowStreamError("Read", __LINE__);
      }
      done += want;
    }
    source.Seek(kept);
  }
  // Writing left the position at the end, so the copy is rewound for its next reader.
  copy.Seek(0);
  return copy;
}

}  // namespace

void NarrationFileWriter::WriteFile(
    int minBuildNumber, const std::string& name, SB::FileHandle recording,
    int narrationDurationSeconds, std::vector<std::string> projectNames,
    std::vector<std::string> supplementaryFilePaths, SB::FileHandle preview,
    SB::FileHandle audioTrack, std::map<double, NarrationFile::NarrationIndexEntry> narrationIndex,
    std::map<double, Raster> seekThumbnails) {
  NarrationFile file;
  file.header.formatVersion = k_formatVersion;
  file.header.minBuildNumber = static_cast<uint32_t>(minBuildNumber);
  file.projectNames = std::move(projectNames);
  file.supplementaryFilePaths = std::move(supplementaryFilePaths);
  file.narration.narrationDurationSeconds = narrationDurationSeconds;
  // An invalid recording or preview leaves the constructor's empty memory file in place, so the
  // record still has a handle to serialise.
  if (recording.Valid()) file.narration.recording = recording;
  if (preview.Valid()) file.preview = preview;
  file.audioTrack = CopyToMemory(audioTrack);
  file.narrationIndex = std::move(narrationIndex);
  file.seekThumbnails = std::move(seekThumbnails);
  // The name "intro" ends up as "narration/intro.vln" under the program data location.
  Write(file, "narration/" + name + ".vln", SB::Location::ProgramData);
}

// Unlike the overload taking separate parts, this keeps the format version already in the record's
// header, and so the form it prescribes.
void NarrationFileWriter::WriteFile(NarrationFile file, const std::string& path) {
  Write(file, path, SB::Location::ProgramData);
}

void NarrationFileWriter::WriteFileWorkingDir(NarrationFile file, const std::string& path) {
  Write(file, path, SB::Location::WorkingDir);
}

void NarrationFileWriter::Write(const NarrationFile& file, const std::string& path,
                                SB::Location::Type location) {
  // The blobs are written from position 0 whatever the callers left.
  const std::string temporary = path + ".part";
  SB::FileHandle out = SB::FileSystem::OpenFile(temporary, SB::IFile::FILE_WRITE, location);
  if (!out.Valid()) {
    throw std::runtime_error("The narration file '" + path + "' cannot be opened for writing");
  }
  // Declared outside the try block because the comparison comes after the file is closed.
  size_t written = 0;
  try {
    SB::StreamWriter writer(out);
    Serialize(writer, file);
    out.Flush();
    written = out.Tell();
  } catch (const std::exception& error) {
    // Closed before the delete, as some platforms refuse to remove an open file.
    out.Close();
    SB::FileSystem::Delete(temporary, location);
    throw std::runtime_error(std::string(error.what()) + " (writing narration file '" + path +
                             "')");
  }
  out.Close();
  // The size on disk tells whether the closing write reached the disk.
  boost::system::error_code code;
  const boost::filesystem::path onDisk = SB::FileSystem::GetAbsolutePath(temporary, location);
  const uintmax_t size = boost::filesystem::file_size(onDisk, code);
  // The order matters: the rename runs only once the size was read and matches, so a short file
  // never takes the final name. A failed rename also lands here and removes the temporary file.
  if (code || size != written || !SB::FileSystem::Rename(temporary, path, location)) {
    SB::FileSystem::Delete(temporary, location);
    throw std::runtime_error("The narration file '" + path + "' could not be written completely");
  }
}

bool NarrationFileWriter::WriteFileHandle(const SB::FileHandle& memoryFile,
                                          const std::string& path) {
  const char* bytes = memoryFile.Valid() ? memoryFile.GetPointerConst() : nullptr;
  if (!bytes) {
    Print(LOG_ERROR, "Arg memoryFile is not valid or is not a memory file.");
    Print(LOG_ERROR, "%s(%d)", __FILE__, __LINE__);
    return false;
  }
  const std::string temporary = path + ".part";
  SB::FileHandle out =
      SB::FileSystem::OpenFile(temporary, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  const size_t size = memoryFile.GetSize();
  // An empty memory file skips the write and still counts as success, leaving an empty file at the
  // path.
  bool ok = out.Valid() && (size == 0 || out.Write(bytes, size));
  if (ok) out.Flush();
  out.Close();
  boost::system::error_code code;
  // Each step runs only if those before it succeeded, so a failed write never reaches the rename.
  ok = ok && boost::filesystem::file_size(temporary, code) == size && !code &&
       SB::FileSystem::Rename(temporary, path, SB::Location::WorkingDir);
  if (!ok) {
    SB::FileSystem::Delete(temporary, SB::Location::WorkingDir);
    Print(LOG_ERROR, "The file '%s' could not be written", path.c_str());
  }
  return ok;
}

NarrationFile NarrationFileWriter::ReadFileWorkingDir(const std::string& path) {
  return ReadFile(path, SB::Location::WorkingDir);
}

// Throws if the file cannot be opened; errors from the stream go on to the caller, and no partly
// read record is returned.
NarrationFile NarrationFileWriter::ReadFile(const std::string& path, SB::Location::Type location) {
  SB::FileHandle in = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, location);
  if (!in.Valid()) throw std::runtime_error("The narration file '" + path + "' cannot be opened");
  NarrationFile file;
  SB::StreamReader reader(in);
  Serialize(reader, file);
  // Rewound so that whoever takes the record starts at the beginning of the recording.
  file.narration.recording.Seek(0);
  return file;
}

// Four bytes for the list's count plus each string's own size: "ab" and "c" give 4 + 6 + 5 = 15.
size_t NarrationFileWriter::GetSerializedSize(const std::vector<std::string>& strings) {
  size_t size = 4;
  for (const std::string& text : strings) size += GetSerializedSize(text);
  return size;
}

size_t NarrationFileWriter::GetSerializedSize(const std::string& text) { return 4 + text.size(); }

// The build number stays 0 and both name lists stay empty, as they are not taken from the item.
NarrationFile NarrationFileWriter::GetAsNarrationFile(const PresentationFile::Narration& item) {
  NarrationFile file;
  // Takes the item's version instead of the current one, so a later write keeps to the fields of
  // that version.
  file.header.formatVersion = item.narrationFormatVersion;
  file.narration.narrationDurationSeconds = item.narrationDurationSeconds;
  file.narration.recording = item.narrationRecording;
  file.audioTrack = item.narrationAudioTrack;
  file.preview = item.narrationThumbnail;
  file.narrationIndex = item.narrationIndex;
  file.seekThumbnails = item.seekThumbnails;
  return file;
}
