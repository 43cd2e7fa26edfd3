#pragma once
// The presentation file (".vlp"): so far its header, which opens every
// presentation file and is all the library needs to tell an encrypted or an
// old presentation, and the formats of its supplementary files. The header
// is, in file order: an unsigned 16-bit format version (bit 15 set: the
// bytes after the header are enciphered), an unsigned 32-bit minimum build
// number, then the title, author, creation date and description, each an
// int32 byte count and its bytes (at least 22 bytes in all).
//
// Reads and writes use the engine's binary streams and throw their
// std::runtime_error on short or unwritable data.

#include <cstdint>
#include <string>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "serialisation/SBSerialisation.h"

class PresentationFile {
 public:
  enum SupplementaryFileFormat : int32_t {
    PNG = 0,
    JPEG = 1,
    PDF = 2,
    VLC = 3,
    MP4 = 4,
    Unknown = 5
  };

  struct PresentationFileHeader {
    static constexpr uint16_t kEncrypted = 0x8000;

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
    uint16_t GetVersion() const { return static_cast<uint16_t>(formatVersion & ~kEncrypted); }
  };

  // At the handle's position; afterwards the position is the header's end.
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
