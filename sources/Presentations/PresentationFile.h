#pragma once
// The presentation file (".vlp"): an ordered list of narrations and learning
// modules with the projects they were recorded on, supplementary files, a
// preview and tags. The header opens every file and is always in clear: an
// unsigned 16-bit format version (bits 0-13; bit 15 set: every byte after
// the header is scrambled by the presentation library; bit 14 set as well:
// the scrambled bytes open with an 8-byte key check), an unsigned 32-bit
// minimum build number, then the title, author, creation date and
// description, each an int32 byte count and its bytes (at least 22 bytes in
// all). The body follows in the form of the format version (0 to 5); the
// body operations act on clear bytes only.
//
// Reads and writes use the engine's binary streams and throw their
// std::runtime_error on short or unwritable data. A read also refuses a
// version above 5, and an order list that names an item kind other than 0
// or 1 or more narrations or modules than the file holds, so the player
// never indexes past its lists.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Foundation/LearningModules/LearningModule.h"
#include "Foundation/Voxels/Raster.h"
#include "Narration/NarrationFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "serialisation/SBSerialisation.h"

class PresentationFile {
 public:
  static constexpr uint16_t kCurrentFormatVersion = 5;

  enum SupplementaryFileFormat : int32_t {
    PNG = 0,
    JPEG = 1,
    PDF = 2,
    VLC = 3,
    MP4 = 4,
    Unknown = 5
  };

  enum PresentationItemType : int32_t { NarrationItem = 0, LearningModuleItem = 1 };

  struct PresentationFileHeader {
    static constexpr uint16_t kEncrypted = 0x8000;
    // Written with kEncrypted by this build: the scrambled bytes start with
    // a known 8-byte text, so a wrong key is told from a damaged file. Files
    // scrambled before it came have only kEncrypted.
    static constexpr uint16_t kKeyCheck = 0x4000;

    uint16_t formatVersion = 0;
    uint32_t minBuildNumber = 0;
    std::string title;
    std::string author;
    std::string creationDateString;
    std::string description;

    bool IsEncrypted() const { return (formatVersion & kEncrypted) != 0; }
    void SetEncrypted(bool encrypted) {
      formatVersion = static_cast<uint16_t>(encrypted ? formatVersion | kEncrypted
                                                      : formatVersion & ~kEncrypted);
    }
    uint16_t GetVersion() const {
      return static_cast<uint16_t>(formatVersion & ~(kEncrypted | kKeyCheck));
    }
  };

  struct NarrationProject {
    std::string name;
    std::string hash;
    std::string url;
  };

  struct SupplementaryFile {
    SupplementaryFile();
    std::string name;
    int32_t format = Unknown;
    SB::FileHandle file;
  };

  struct Narration {
    Narration();
    std::string narrationName;
    int32_t narrationDurationSeconds = 0;
    SB::FileHandle narrationRecording;
    SB::FileHandle narrationThumbnail;
    SB::FileHandle narrationAudioTrack;
    std::map<double, NarrationFile::NarrationIndexEntry> narrationIndex;
    std::map<double, Raster> seekThumbnails;
    uint16_t narrationFormatVersion = 1;
    // The thumbnail as a raster; empty when there is none or it cannot be
    // read.
    Raster GetRaster() const;
  };

  // One item named by its kind and its place in that kind's list (built by
  // the player, never stored).
  struct PresentationInfo {
    PresentationItemType type = NarrationItem;
    uint64_t index = 0;
  };

  PresentationFile();

  PresentationFileHeader header;
  std::vector<std::string> tags;
  SB::FileHandle preview;
  std::vector<NarrationProject> projects;
  std::vector<SupplementaryFile> files;
  std::vector<Narration> narrations;
  std::vector<LearningModule> learningModules;
  std::vector<PresentationItemType> presentationOrder;

  // All start at the handle's position and leave it after the last byte.
  static void Read(const SB::FileHandle& file, PresentationFile& presentation);
  static void Write(const SB::FileHandle& file, const PresentationFile& presentation);
  // The body alone (clear bytes), in the form of the header's version.
  static void ReadBody(SB::StreamReader& s, PresentationFile& presentation);
  static void WriteBody(SB::StreamWriter& s, const PresentationFile& presentation);
  // Header and tags (both discarded), then the preview into `preview`.
  static void ReadPreview(const SB::FileHandle& file, SB::FileHandle& preview);

  static void ReadHeader(const SB::FileHandle& file, PresentationFileHeader& header) {
    SB::StreamReader reader(file);
    SB::Serialize(reader, header.formatVersion);
    SB::Serialize(reader, header.minBuildNumber);
    SB::Serialize(reader, header.title);
    SB::Serialize(reader, header.author);
    SB::Serialize(reader, header.creationDateString);
    SB::Serialize(reader, header.description);
  }
  static void WriteHeader(const SB::FileHandle& file, const PresentationFileHeader& header) {
    SB::StreamWriter writer(file);
    SB::Serialize(writer, header.formatVersion);
    SB::Serialize(writer, header.minBuildNumber);
    SB::Serialize(writer, header.title);
    SB::Serialize(writer, header.author);
    SB::Serialize(writer, header.creationDateString);
    SB::Serialize(writer, header.description);
  }
};
