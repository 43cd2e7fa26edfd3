/*
 * Reads a DICOM header up to the pixel data, fills a DICOMFileInfo with the image's attributes and
 * works out where the pixel data start and how many bytes the decoded image takes. Parse drives
 * one Parser: the meta group settles the encoding, then elements are read or skipped one by one
 * until group 7FE0, and the sizes gathered on the way give the expected byte count. The steps
 * share the file handle's read position, so each one has to leave it right behind what it
 * consumed. The first failure stores its status in the Outcome and travels up as false;
 * DescribeFailure turns that status into text.
 */
#include "Foundation/Voxels/Medical/internal/DICOMHeaderParser.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "SBFramework/SBNumberText.h"

// The order is that of DICOM_eType: ReadHeaderElemStart turns an index found here straight into
// the enum. "Implicit" stands last and is no code a file can hold.
const char* const DICOM_eTypeTexts[28] = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO", "LT", "OB", "OW",
    "OF", "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL", "US", "UT", "UN", "Implicit"};

namespace DICOMHeader {

namespace {

// A length field with this value means that the value runs until a delimiter element, so it must
// never be used as a byte count.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
// Deeper nesting than this is not found in real files; it only serves to
// exhaust the stack.
constexpr int kMaxSequenceNesting = 64;

// The encoding flags describe the data set alone; the meta group before it is explicit little
// endian in any file. For refused syntaxes only the name is of use, as ReadMetaGroup stops before
// it reads their flags.
struct SyntaxEntry {
  const char* uid;
  const char* name;
  bool accepted;  // the parser reads files of this syntax
  bool bigEndian;
  bool implicit;
  bool compressed;
  // Chooses the marker that LocatePixelData scans for.
  bool j2k;
};

// The syntaxes the parser accepts, and a few it refuses by name.
const SyntaxEntry kSyntaxes[] = {
    {"1.2.840.10008.1.2", "Implicit VR Little Endian", true, false, true, false, false},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian", true, false, false, false, false},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian", true, true, false, false, false},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline", true, false, false, true, false},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended", true, false, false, true, false},
    {"1.2.840.10008.1.2.4.55", "JPEG Spectral Selection", true, false, false, true, false},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless", true, false, false, true, false},
    {"1.2.840.10008.1.2.4.58", "JPEG Lossless Hierarchical", true, false, false, true, false},
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless SV1", true, false, false, true, false},
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless", true, false, false, true, false},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Near-Lossless", true, false, false, true, false},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Lossless", true, false, false, true, true},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000", true, false, false, true, true},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", false, false, false, false,
     false},
    {"1.2.840.10008.1.2.5", "RLE Lossless", false, false, false, false, false},
    {"1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Lossless", false, false, false, false, false},
    {"1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2", false, false, false, false, false},
    {"1.2.840.10008.1.2.4.201", "HTJ2K Lossless", false, false, false, false, false},
    {"1.2.840.10008.1.2.4.202", "HTJ2K Lossless RPCL", false, false, false, false, false},
    {"1.2.840.10008.1.2.4.203", "HTJ2K", false, false, false, false, false},
};

// Compares the whole text, so padding must be removed from the uid first. Null for a syntax not in
// the table.
const SyntaxEntry* FindSyntax(const std::string& uid) {
  for (const SyntaxEntry& entry : kSyntaxes) {
    if (uid == entry.uid) return &entry;
  }
  return nullptr;
}

// Decimal texts are DICOM's DS values, written with a point whatever the
// user's locale says.
double ParseDecimal(const std::string& text) { return SB::TextToDouble(text.c_str()); }

// Value i of a backslash-separated text; once the separators run out, the
// remaining text gives every further value ("1.5" as three values is 1.5 x 3).
void ParseDecimals(const std::string& text, float* values, int count) {
  size_t start = 0;
  for (int i = 0; i < count; ++i) {
    const size_t separator = text.find('\\', start);
    const std::string part =
        text.substr(start, separator == std::string::npos ? std::string::npos : separator - start);
    values[i] = static_cast<float>(ParseDecimal(part));
    // The start moves only past a separator that was found, which makes the last part repeat:
    // "1\2" as three values gives 1, 2, 2.
    if (separator != std::string::npos) start = separator + 1;
  }
}

// The operand is widened to int before the shift, and the cast drops what moved above 16 bits:
// 0x1234 becomes 0x3412.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Holds references only, so the file, info and outcome must outlive it. The position lives in the
// file handle, while the file size is taken once at construction.
class Parser {
 public:
  Parser(const SB::FileHandle& file, DICOMFileInfo& info, Outcome& outcome)
      : m_file(file), m_info(info), m_outcome(outcome), m_size(file.GetSize()) {}

  bool Run();

 private:
  uint64_t Pos() const { return m_file.Tell(); }
  uint64_t Left() const {
    const uint64_t pos = Pos();
    // Answers 0 for a position past the end, where the subtraction would wrap to a huge number.
    return pos < m_size ? m_size - pos : 0;
  }
  bool Seek(uint64_t position) {
    // The end itself is a valid position; a read from there then fails in ReadBytes.
    if (position > m_size) return false;
    m_file.Seek(static_cast<size_t>(position));
    return true;
  }
  bool ReadBytes(void* target, size_t count) {
    // Checked before reading, so a value that does not fit leaves both the target and the position
    // as they were.
    if (count > Left()) return false;
    return m_file.Read(static_cast<char*>(target), count);
  }
  bool ReadU16(uint16_t& value, bool bigEndian) {
    if (!ReadBytes(&value, 2)) return false;
    // Values are used as they lie in memory unless the file is big endian, which presumes a
    // little-endian machine.
    if (bigEndian) value = Swap16(value);
    return true;
  }
  bool ReadU32(uint32_t& value, bool bigEndian) {
    if (!ReadBytes(&value, 4)) return false;
    if (bigEndian) value = Swap32(value);
    return true;
  }
  // Reads and drops a value; false (with the position unchanged) when it
  // would run past the end of the file.
  bool SkipUnusedElement(uint32_t length) {
    if (length > Left()) return false;
    return Seek(Pos() + length);
  }
  bool ReadSizedElement(std::string& text, uint32_t length) {
    // The test comes before the resize, so a damaged length field cannot ask for more memory than
    // the file has bytes left. Padding stays in the text.
    if (length > Left()) return false;
    text.resize(length);
    return length == 0 || ReadBytes(text.data(), length);
  }

  bool ReadHeaderElemStart(uint16_t& group, uint16_t& element, DICOM_eType& vr, uint32_t& length,
                           bool implicit, bool bigEndian);
  bool GetUInt(DICOM_eType vr, uint32_t length, bool bigEndian, unsigned int& value);
  bool ParseUndefLengthSequence(bool implicit, bool bigEndian, int nesting);
  bool ReadAttribute(uint16_t group, uint16_t element, DICOM_eType vr, uint32_t length,
                     bool implicit, bool bigEndian, bool& handled);
  bool HandleElement(uint16_t group, uint16_t element, DICOM_eType vr, uint32_t length,
                     bool implicit, bool bigEndian);
  bool ReadMetaGroup(uint16_t& group, uint16_t& element, DICOM_eType& vr, uint32_t& length,
                     bool& implicit, bool& bigEndian);
  bool LocatePixelData(uint16_t group, uint16_t element, DICOM_eType vr, uint32_t length,
                       bool implicit, bool bigEndian);
  bool ScanForMarker(uint8_t second, uint64_t& at);
  // Answers false so that a caller can record the reason and leave in one statement. A later call
  // replaces the status, so callers that pass on a failure already recorded return plain false.
  bool Fail(Status status) {
    m_outcome.status = status;
    return false;
  }

  const SB::FileHandle& m_file;
  DICOMFileInfo& m_info;
  Outcome& m_outcome;
  const uint64_t m_size;
};

// Reads tag, type and length, and leaves the position on the first byte of the value. An implicit
// header takes 8 bytes; an explicit one takes 8, or 12 for the types with a 4-byte length.
bool Parser::ReadHeaderElemStart(uint16_t& group, uint16_t& element, DICOM_eType& vr,
                                 uint32_t& length, bool implicit, bool bigEndian) {
  if (!ReadU16(group, bigEndian) || !ReadU16(element, bigEndian)) return false;
  if (implicit) {
    vr = TYPE_Implicit;
    return ReadU32(length, bigEndian);
  }
  char code[2];
  if (!ReadBytes(code, 2)) return false;
  // Codes not found in the table stay UN and share its header layout.
  vr = TYPE_UN;
  for (int i = 0; i < TYPE_Implicit; ++i) {
    if (code[0] == DICOM_eTypeTexts[i][0] && code[1] == DICOM_eTypeTexts[i][1]) {
      vr = static_cast<DICOM_eType>(i);
      break;
    }
  }
  if (vr == TYPE_UN) {
    // UN, and the codes this table lacks (UC, UR, OD, OL, OV, SV, UV), are
    // written with two reserved bytes and a 4-byte length.
    uint16_t reserved = 0;
    return ReadU16(reserved, bigEndian) && ReadU32(length, bigEndian);
  }
  uint16_t shortLength = 0;
  if (!ReadU16(shortLength, bigEndian)) return false;
  length = shortLength;
  // These types have two reserved bytes, normally zero, where others have their 2-byte length. A
  // zero there means that the real 4-byte length follows.
  if (shortLength == 0 &&
      (vr == TYPE_OB || vr == TYPE_OW || vr == TYPE_OF || vr == TYPE_SQ || vr == TYPE_UT)) {
    return ReadU32(length, bigEndian);
  }
  return true;
}

// Reads a number stored as text or binary and moves past the whole value. False only when the
// length is undefined or the value does not fit in the file; a type it cannot read as a number is
// skipped and gives 0 with true.
bool Parser::GetUInt(DICOM_eType vr, uint32_t length, bool bigEndian, unsigned int& value) {
  value = 0;
  if (length == kUndefinedLength) return false;
  if (vr == TYPE_IS || vr == TYPE_Implicit) {
    std::string text;
    if (!ReadSizedElement(text, length)) return false;
    // A negative text wraps in the unsigned result, and callers that cast back to int regain it:
    // "-1" ends as -1.
    value = static_cast<unsigned int>(atoi(text.c_str()));
    return true;
  }
  if (vr == TYPE_UL && length >= 4) {
    uint32_t v = 0;
    if (!ReadU32(v, bigEndian)) return false;
    value = v;
    return SkipUnusedElement(length - 4);
  }
  if (vr == TYPE_US && length >= 2) {
    uint16_t v = 0;
    if (!ReadU16(v, bigEndian)) return false;
    value = v;
    // With several values the first counts. A US element of 4 bytes holds two: 2 bytes are read
    // and 2 skipped.
    return SkipUnusedElement(length - 2);
  }
  return SkipUnusedElement(length);
}

// Walks a sequence without a byte count until its delimiter, recording no attributes, so values
// inside items cannot replace those of the image itself.
bool Parser::ParseUndefLengthSequence(bool implicit, bool bigEndian, int nesting) {
  // The outermost sequence has nesting 1, so 64 levels pass and the 65th is refused.
  if (nesting > kMaxSequenceNesting) return Fail(Status::NestedTooDeep);
  int depth = 0;
  for (;;) {
    const uint64_t tagStart = Pos();
    uint16_t group = 0;
    uint16_t element = 0;
    if (!ReadU16(group, bigEndian) || !ReadU16(element, bigEndian)) {
      return Fail(Status::EndsBeforePixelData);
    }
    // Item start (E000), item end (E00D) and sequence end (E0DD) have no type code even in
    // explicit files, so their 4-byte length is read directly instead of through
    // ReadHeaderElemStart.
    if (group == 0xFFFE && (element == 0xE000 || element == 0xE00D || element == 0xE0DD)) {
      uint32_t ignored = 0;
      if (!ReadU32(ignored, bigEndian)) return Fail(Status::EndsBeforePixelData);
      // An item's own length is ignored and its elements are walked one by one. An item of known
      // length needs no end tag, so depth can stay above 0; the sequence delimiter ends the walk
      // at any depth.
      if (element == 0xE000) ++depth;
      if (element == 0xE00D) --depth;
      if (element == 0xE0DD) return true;
      continue;
    }
    // The tag belongs to an ordinary element, so step back to let its full header be read, here or
    // by the caller.
    Seek(tagStart);
    if (depth <= 0) {
      // Not inside an item and no delimiter: the sequence was not closed.
      // End it here and let the caller read this element.
      return true;
    }
    DICOM_eType vr = TYPE_UN;
    uint32_t length = 0;
    if (!ReadHeaderElemStart(group, element, vr, length, implicit, bigEndian)) {
      return Fail(Status::EndsBeforePixelData);
    }
    if (length == kUndefinedLength) {
      // The nested call consumes its own delimiter, so this loop goes on right behind the inner
      // sequence. Its status is already set if it fails.
      if (!ParseUndefLengthSequence(implicit || vr == TYPE_UN, bigEndian, nesting + 1)) {
        return false;
      }
    } else if (length > 0 && !SkipUnusedElement(length)) {
      return Fail(Status::EndsBeforePixelData);
    }
  }
}

// Stores the attributes the image needs. False means that a value could not be read. With handled
// false nothing has been consumed, and the caller must skip the value.
bool Parser::ReadAttribute(uint16_t group, uint16_t element, DICOM_eType vr, uint32_t length,
                           bool implicit, bool bigEndian, bool& handled) {
  handled = true;
  // Implicit files name no type, so the type is supplied here: US for the image's numeric fields,
  // IS for the frame count. Without this GetUInt would read the binary fields as text.
  const DICOM_eType usVr = implicit ? TYPE_US : vr;
  const DICOM_eType isVr = implicit ? TYPE_IS : vr;
  std::string text;
  unsigned int number = 0;
  switch ((static_cast<uint32_t>(group) << 16) | element) {
    case 0x00080022: return ReadSizedElement(m_info.m_strAcquDate, length);
    case 0x00080032: return ReadSizedElement(m_info.m_strAcquTime, length);
    case 0x00080060: return ReadSizedElement(m_info.m_strModality, length);
    case 0x00081030: return ReadSizedElement(m_info.m_strDesc, length);
    case 0x0008103E: return ReadSizedElement(m_info.m_strSeriesDesc, length);
    case 0x00200010: return ReadSizedElement(m_info.m_strStudyID, length);
    case 0x00180050: {
      if (!ReadSizedElement(text, length)) return false;
      m_info.m_fvfAspect.z = static_cast<float>(ParseDecimal(text));
      // The flag tells a file that states a thickness from one that does not, which the number
      // alone cannot.
      m_outcome.hasThickness = true;
      m_outcome.thickness = m_info.m_fvfAspect.z;
      return true;
    }
    case 0x00180088: {
      if (!ReadSizedElement(text, length)) return false;
      m_info.m_fsliceSpacing = static_cast<float>(ParseDecimal(text));
      return true;
    }
    case 0x00200011: {
      // The type goes in untranslated: GetUInt treats Implicit as text, which is the right form
      // for this IS element.
      if (!GetUInt(vr, length, bigEndian, number)) return false;
      m_info.m_iSeries = static_cast<int>(number);
      return true;
    }
    case 0x00200013: {
      if (!GetUInt(vr, length, bigEndian, number)) return false;
      m_info.m_iImageIndex = number;
      m_info.m_hasImageIndex = true;
      return true;
    }
    case 0x00200032: {
      if (!ReadSizedElement(text, length)) return false;
      float values[3];
      ParseDecimals(text, values, 3);
      m_info.m_fvPatientPosition = glm::vec3(values[0], values[1], values[2]);
      return true;
    }
    case 0x00200037: {
      if (!ReadSizedElement(text, length)) return false;
      float values[6];
      ParseDecimals(text, values, 6);
      // The first three values are the direction along a row, the last three the direction down a
      // column.
      m_info.m_fvPatientOrientation[0] = glm::vec3(values[0], values[1], values[2]);
      m_info.m_fvPatientOrientation[1] = glm::vec3(values[3], values[4], values[5]);
      return true;
    }
    case 0x00201041: {
      if (!ReadSizedElement(text, length)) return false;
      m_info.m_fSliceLocation = static_cast<float>(ParseDecimal(text));
      return true;
    }
    case 0x00280002: {
      if (!GetUInt(usVr, length, bigEndian, number)) return false;
      m_info.m_iComponentCount = static_cast<int>(number);
      return true;
    }
    case 0x00280004: {
      if (!ReadSizedElement(text, length)) return false;
      // A code string, padded with spaces (or a NUL) to an even length.
      while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
      m_outcome.photometric = text;
      return true;
    }
    case 0x00280006: {
      if (!GetUInt(usVr, length, bigEndian, number)) return false;
      m_info.m_iPlanarConfig = static_cast<int>(number);
      return true;
    }
    case 0x00280008: {
      if (!GetUInt(isVr, length, bigEndian, number)) return false;
      m_info.m_ivSize.z = static_cast<int>(number);
      return true;
    }
    case 0x00280010: {
      if (!GetUInt(usVr, length, bigEndian, number)) return false;
      m_info.m_ivSize.y = static_cast<int>(number);
      return true;
    }
    case 0x00280011: {
      if (!GetUInt(usVr, length, bigEndian, number)) return false;
      m_info.m_ivSize.x = static_cast<int>(number);
      return true;
    }
    case 0x00280030: {
      if (!ReadSizedElement(text, length)) return false;
      float values[2];
      ParseDecimals(text, values, 2);
      // The spacing between rows comes first in the file, so "0.5\0.7" gives y = 0.5 and x = 0.7.
      m_info.m_fvfAspect.y = values[0];
      m_info.m_fvfAspect.x = values[1];
      m_outcome.hasPixelSpacing = true;
      m_outcome.spacingY = values[0];
      m_outcome.spacingX = values[1];
      return true;
    }
    case 0x00280100: return GetUInt(usVr, length, bigEndian, m_info.m_iAllocated);
    case 0x00280101: return GetUInt(usVr, length, bigEndian, m_info.m_iStored);
    case 0x00280103: {
      if (!GetUInt(usVr, length, bigEndian, number)) return false;
      m_info.m_bSigned = number == 1;
      return true;
    }
    case 0x00281050:
    case 0x00281051:
    case 0x00281052:
    case 0x00281053: {
      if (!ReadSizedElement(text, length)) return false;
      const float value = static_cast<float>(ParseDecimal(text));
      // The four tags differ only in their element number, so that alone picks the field.
      if (element == 0x1050) m_info.m_fWindowCenter = value;
      if (element == 0x1051) m_info.m_fWindowWidth = value;
      if (element == 0x1052) m_info.m_fBias = value;
      if (element == 0x1053) m_info.m_fScale = value;
      return true;
    }
    default: handled = false; return true;
  }
}

bool Parser::HandleElement(uint16_t group, uint16_t element, DICOM_eType vr, uint32_t length,
                           bool implicit, bool bigEndian) {
  // Comes first because the undefined length is no byte count; every branch below takes the length
  // as one.
  if (length == kUndefinedLength) {
    // A sequence (or, per CP-246, a UN element) of undefined length; any
    // other element of undefined length is walked the same way, as items.
    const bool itemsImplicit = implicit || vr == TYPE_UN;
    return ParseUndefLengthSequence(itemsImplicit, bigEndian, 1);
  }
  if (vr == TYPE_SQ) {
    // A sequence of known length is skipped in one step, items included.
    return SkipUnusedElement(length) || Fail(Status::EndsBeforePixelData);
  }
  bool handled = false;
  if (!ReadAttribute(group, element, vr, length, implicit, bigEndian, handled)) {
    // ReadAttribute records no status itself; its false means that a value did not fit, which is
    // reported as the file breaking off.
    return Fail(Status::EndsBeforePixelData);
  }
  if (!handled && !SkipUnusedElement(length)) return Fail(Status::EndsBeforePixelData);
  return true;
}

// Reads the file meta group from offset 132 (always explicit VR little
// endian) and leaves the first data set element's header read, under the
// data set's encoding.
bool Parser::ReadMetaGroup(uint16_t& group, uint16_t& element, DICOM_eType& vr, uint32_t& length,
                           bool& implicit, bool& bigEndian) {
  implicit = false;
  bigEndian = false;
  bool haveMetaEnd = false;
  uint64_t metaEnd = 0;
  const SyntaxEntry* syntax = nullptr;
  for (;;) {
    const uint64_t headerStart = Pos();
    if (!ReadHeaderElemStart(group, element, vr, length, false, false)) {
      return Fail(Status::EndsBeforePixelData);
    }
    // The first element outside group 0002 ends the meta group. This also holds when a big-endian
    // data set is read in the wrong order: group 0008 then shows as 0800. Without a transfer
    // syntax element the data set is taken as explicit little endian.
    if (group != 0x0002) {
      if (syntax != nullptr && (implicit || bigEndian)) {
        // No group length told where the meta group ends: read this header
        // again under the data set's encoding.
        Seek(headerStart);
        if (!ReadHeaderElemStart(group, element, vr, length, implicit, bigEndian)) {
          return Fail(Status::EndsBeforePixelData);
        }
      }
      return true;
    }
    if (length == kUndefinedLength) return Fail(Status::BadMetaGroup);
    if (element == 0x0000) {
      uint32_t groupLength = 0;
      if (length != 4 || !ReadU32(groupLength, false)) return Fail(Status::BadMetaGroup);
      // The group length counts from behind its own value. That element takes 12 bytes, so when it
      // starts at 132 and holds 200, the data set starts at 144 + 200 = 344.
      metaEnd = Pos() + groupLength;
      haveMetaEnd = true;
    } else if (element == 0x0010) {
      std::string uid;
      if (!ReadSizedElement(uid, length)) return Fail(Status::BadMetaGroup);
      // UIDs are padded to an even length with one NUL, which would defeat the exact comparison in
      // FindSyntax.
      if (!uid.empty() && uid.back() == '\0') uid.pop_back();
      m_outcome.transferSyntax = uid;
      syntax = FindSyntax(uid);
      if (syntax == nullptr || !syntax->accepted) return Fail(Status::UnknownTransferSyntax);
      implicit = syntax->implicit;
      bigEndian = syntax->bigEndian;
      m_info.m_bIsBigEndian = syntax->bigEndian;
      m_info.m_bIsJPEGEncoded = syntax->compressed;
      m_info.m_isJ2K = syntax->j2k;
      // With the end known, the remaining meta elements are jumped over and the next header is
      // read in the data set's encoding straight away.
      if (haveMetaEnd) {
        if (!Seek(metaEnd)) return Fail(Status::EndsBeforePixelData);
        if (!ReadHeaderElemStart(group, element, vr, length, implicit, bigEndian)) {
          return Fail(Status::EndsBeforePixelData);
        }
        return true;
      }
    } else if (!SkipUnusedElement(length)) {
      return Fail(Status::BadMetaGroup);
    }
  }
}

// Finds FF <second> at an even distance from the current position; `at` is
// the offset of the FF byte, or 0 when the file ends first.
bool Parser::ScanForMarker(uint8_t second, uint64_t& at) {
  at = 0;
  std::vector<uint8_t> chunk(64 * 1024);
  uint64_t position = Pos();
  while (Left() >= 2) {
    // The count is rounded down to an even number, so a marker pair never straddles two chunks.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), Left() & ~1ull));
    if (!ReadBytes(chunk.data(), count)) return false;
    for (size_t i = 0; i + 1 < count; i += 2) {
      if (chunk[i] == 0xFF && chunk[i + 1] == second) {
        at = position + i;
        return true;
      }
    }
    position += count;
  }
  return true;
}

// Computes the size of the decoded image from the attributes, then finds the start by marker, by
// header or by counting back from the end of the file, depending on the encoding.
bool Parser::LocatePixelData(uint16_t group, uint16_t element, DICOM_eType vr, uint32_t length,
                             bool implicit, bool bigEndian) {
  const glm::ivec3 size = m_info.m_ivSize;
  const int samples = m_info.m_iComponentCount;
  // Must precede the conversion to unsigned below, which would turn -1 into an enormous factor.
  if (size.x < 0 || size.y < 0 || size.z < 0 || samples < 0) return Fail(Status::NoImage);
  // Bytes per sample: 16 allocated bits give 2, so one 512 x 512 frame with one sample per pixel
  // comes to 524288 bytes.
  uint64_t expected = m_info.m_iAllocated / 8;
  for (const uint64_t factor :
       {uint64_t(size.z), uint64_t(size.x), uint64_t(samples), uint64_t(size.y)}) {
    if (__builtin_mul_overflow(expected, factor, &expected)) return Fail(Status::TooLarge);
  }
  // The size is handed on in a 32-bit field.
  if (expected > std::numeric_limits<uint32_t>::max()) return Fail(Status::TooLarge);
  // Uncompressed 4:2:2 and 4:2:0 data hold fewer chroma samples than pixels;
  // the size computed above would not describe them (compressed files come
  // back from their decoder with every sample).
  const std::string& photometric = m_outcome.photometric;
  if (!m_info.m_bIsJPEGEncoded &&
      (photometric == "YBR_FULL_422" || photometric.rfind("YBR_PARTIAL_42", 0) == 0)) {
    return Fail(Status::ChromaSubsampled);
  }

  uint64_t start = 0;
  if (m_info.m_bIsJPEGEncoded) {
    // Compressed data are found by their first marker instead of the element structure: FF 4F
    // opens a JPEG 2000 codestream, FF D8 a JPEG image.
    if (!ScanForMarker(m_info.m_isJ2K ? 0x4F : 0xD8, start)) {
      return Fail(Status::EndsBeforePixelData);
    }
  } else if (implicit) {
    // Small elements before the pixel data, such as the group length, are
    // stepped over.
    while (length < 5) {
      if (!SkipUnusedElement(length) ||
          !ReadHeaderElemStart(group, element, vr, length, implicit, bigEndian)) {
        return Fail(Status::EndsBeforePixelData);
      }
    }
    start = Pos();
  } else if (vr == TYPE_UN) {
    // Tested first so that the subtraction cannot wrap. A file of 1000000 bytes with 524288
    // expected gives a start of 475712.
    if (expected > m_size) return Fail(Status::PixelDataOutsideFile);
    start = m_size - expected;
  } else {
    if (length == 0 && !ReadU32(length, bigEndian)) return Fail(Status::EndsBeforePixelData);
    if (length == expected ||
        (element == 0x0010 && length > expected && length != kUndefinedLength)) {
      // The pixel data themselves, perhaps followed by padding to an even
      // length or more.
      start = Pos();
    } else {
      // Another element (the group length, say) comes first, or the length
      // is wrong: the pixel data are taken to end the file.
      if (expected > m_size) return Fail(Status::PixelDataOutsideFile);
      start = m_size - expected;
    }
  }
  // Compressed files are exempt because the expected size is that of the decoded image, which can
  // well exceed the file.
  if (!m_info.m_bIsJPEGEncoded && start + expected > m_size) {
    return Fail(Status::PixelDataOutsideFile);
  }
  if (start > std::numeric_limits<uint32_t>::max()) return Fail(Status::TooLarge);
  m_info.m_iOffsetToData = static_cast<unsigned int>(start);
  m_info.m_iDataSize = static_cast<unsigned int>(expected);
  return true;
}

bool Parser::Run() {
  // Sets the defaults for elements a file may omit: uncompressed data and a single frame. Width
  // and height are not reset, so they keep what the caller's info held until their tags are read.
  m_info.m_bIsJPEGEncoded = false;
  m_info.m_isJ2K = false;
  m_info.m_ivSize.z = 1;
  m_outcome = Outcome();
  if (!m_file.Valid()) return Fail(Status::Missing);
  // 128 bytes of preamble and the 4 bytes "DICM".
  if (m_size < 132) return Fail(Status::TooShort);

  char magic[4] = {};
  Seek(128);
  if (!ReadBytes(magic, 4)) return Fail(Status::TooShort);

  uint16_t group = 0;
  uint16_t element = 0;
  DICOM_eType vr = TYPE_UN;
  uint32_t length = 0;
  bool implicit = false;
  bool bigEndian = false;
  if (std::memcmp(magic, "DICM", 4) == 0) {
    if (!ReadMetaGroup(group, element, vr, length, implicit, bigEndian)) return false;
  } else {
    // Without the mark the file may still be a bare data set. It is read as implicit little endian
    // from its first byte and accepted only if it opens with group 0008.
    Seek(0);
    implicit = true;
    if (!ReadHeaderElemStart(group, element, vr, length, true, false) || group != 0x0008) {
      return Fail(Status::NotDicom);
    }
  }

  // Elements are stored in ascending tag order, so the size attributes of group 0028 have been
  // read by the time group 7FE0 appears. At the top of each round the current header is read and
  // its value is still to come.
  while (group != 0x7FE0) {
    if (!HandleElement(group, element, vr, length, implicit, bigEndian)) return false;
    if (!ReadHeaderElemStart(group, element, vr, length, implicit, bigEndian)) {
      return Fail(Status::EndsBeforePixelData);
    }
  }
  if (!LocatePixelData(group, element, vr, length, implicit, bigEndian)) return false;

  // The first factor is widened so that the product is formed in 64 bits. A zero here means that
  // rows, columns or frames were missing or zero.
  const int64_t pixels = int64_t(m_info.m_ivSize.x) * m_info.m_ivSize.y * m_info.m_ivSize.z;
  if (pixels == 0) return Fail(Status::NoImage);
  return true;
}

}  // namespace

// On failure the info may be partly filled, as attributes are stored while they are read; the
// outcome's status then says what stopped the parse.
bool Parse(const SB::FileHandle& file, DICOMFileInfo& info, Outcome& outcome) {
  Parser parser(file, info, outcome);
  const bool ok = parser.Run();
  if (ok) outcome.status = Status::Ok;
  return ok;
}

const char* TransferSyntaxName(const std::string& uid) {
  const SyntaxEntry* entry = FindSyntax(uid);
  // Answers text with static lifetime, and "" instead of null for a syntax not in the table.
  return entry ? entry->name : "";
}

// Name and uid for a syntax in the table, as in "JPEG Baseline (1.2.840.10008.1.2.4.50)"; the bare
// uid for any other, and "none" when the file gave none.
std::string DescribeTransferSyntax(const std::string& uid) {
  if (uid.empty()) return "none";
  const char* name = TransferSyntaxName(uid);
  if (*name == '\0') return uid;
  return std::string(name) + " (" + uid + ")";
}

// Each text is a clause without capital or full stop, to be placed inside a longer message.
std::string DescribeFailure(const Outcome& outcome) {
  switch (outcome.status) {
    case Status::Ok: return "it was read";
    case Status::Missing: return "it does not exist or cannot be opened";
    case Status::TooShort: return "it is too short to be a DICOM file";
    case Status::BadMetaGroup: return "its file meta information is malformed";
    case Status::UnknownTransferSyntax:
      return "its transfer syntax " + DescribeTransferSyntax(outcome.transferSyntax) +
             " cannot be decoded";
    case Status::NotDicom: return "it is not a DICOM file";
    case Status::EndsBeforePixelData: return "it ends or breaks off before its pixel data";
    case Status::NestedTooDeep: return "its sequences are nested too deeply";
    case Status::NoImage: return "it holds no image (rows, columns or frames missing)";
    case Status::TooLarge: return "its pixel data are too large";
    case Status::PixelDataOutsideFile: return "its pixel data run past the end of the file";
    case Status::ChromaSubsampled:
      return "chroma-subsampled pixel data is not supported (photometric interpretation " +
             outcome.photometric + ")";
  }
  // Reached only by a status without a case above.
  return "it cannot be read";
}

}  // namespace DICOMHeader
