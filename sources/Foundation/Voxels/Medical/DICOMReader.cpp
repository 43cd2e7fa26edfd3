/*
 * Turns a list of DICOM files into one volume that is read plane by plane. OpenFiles parses the
 * headers, orders the files, finds the slice spacing and one offset for signed samples, and takes
 * the first file as the description of the series. ReadBlock then maps a plane number to a file
 * and frame, ReadDICOM converts that file to native unsigned samples, and Read copies the rows
 * into a raster. The last multi-frame file stays cached in converted form, so its other planes
 * need no second decode. OpenFiles has to succeed before sizes or planes are asked for.
 */
#include "Foundation/Voxels/Medical/DICOMReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "Foundation/Voxels/J2kHelper/J2kDecoder.h"
#include "Foundation/Voxels/Medical/internal/DICOMHeaderParser.h"
#include "Foundation/Voxels/Medical/internal/DcmtkDecompress.h"
#include "Foundation/Voxels/Medical/internal/WindowText.h"
#include "Foundation/Voxels/SignedSamples.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

// The result of one header parse. The outcome is kept beside the record because it explains a
// failure, names the transfer syntax and says which spacing values were present.
struct DICOMReader::ParsedFile {
  DICOMFileInfo info;
  DICOMHeader::Outcome outcome;
  bool ok = false;
};

namespace {

std::atomic<uint64_t> g_nextReaderSerial{1};

// The single-precision value nearest 65535 / 4095.
constexpr float kTwelveBitFactor = 16.003662109375f;

// Truncation toward zero to 16 bits, defined for every float.
uint16_t To16Bits(float value) {
  if (!(value == value)) return 0;
  // The bounds lie inside the range of int64_t, which makes the conversion defined even for
  // infinities. The cast to 16 bits then keeps only the low bits: 70000.0 gives 4464 and -1.0
  // gives 65535.
  const double clamped = std::clamp(static_cast<double>(value), -9.0e18, 9.0e18);
  return static_cast<uint16_t>(static_cast<int64_t>(clamped));
}

// The smallest signed sample of type S, or 0 when none is negative.
template <typename S>
int64_t SignedMinimum(const uint8_t* data, size_t bytes) {
  const size_t count = bytes / sizeof(S);
  int64_t minimum = 0;
  for (size_t i = 0; i < count; ++i) {
    S s;
    // Copied rather than read through a cast pointer, because the byte buffer need not be aligned
    // for S.
    std::memcpy(&s, data + i * sizeof(S), sizeof(S));
    minimum = std::min<int64_t>(minimum, s);
  }
  return minimum;
}

// Interleaves planar colour frames (all R, then all G, then all B).
void InterleavePlanes(std::vector<uint8_t>& bytes, size_t frameBytes, size_t sampleBytes) {
  // A frame that does not divide into three equal planes of whole samples is left as it is.
  if (frameBytes == 0 || frameBytes % (3 * sampleBytes) != 0) return;
  const size_t planeBytes = frameBytes / 3;
  const size_t pixels = planeBytes / sampleBytes;
  std::vector<uint8_t> frame(frameBytes);
  for (size_t start = 0; start + frameBytes <= bytes.size(); start += frameBytes) {
    const uint8_t* in = bytes.data() + start;
    for (size_t p = 0; p < pixels; ++p) {
      for (size_t c = 0; c < 3; ++c) {
        // With two 8-bit pixels a plane is 2 bytes. The green sample of pixel 1 is read from 1 * 2
        // + 1 = 3 and written to 1 * 3 + 1 = 4. The scratch frame is needed because writing in
        // place would overwrite samples not yet moved.
        std::memcpy(frame.data() + (p * 3 + c) * sampleBytes, in + c * planeBytes + p * sampleBytes,
                    sampleBytes);
      }
    }
    std::memcpy(bytes.data() + start, frame.data(), frameBytes);
  }
}

// Removes a temporary file of the ProgramData location when it goes.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string name) : m_name(std::move(name)) {}
  ~TemporaryFile() {
    // An exception leaving a destructor would end the program, so a failed removal is only logged.
    try {
      SB::FileSystem::Delete(m_name, SB::Location::ProgramData);
    } catch (const std::exception& error) {
      VLWARNING("The temporary file %s cannot be removed: %s", m_name.c_str(), error.what());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

 private:
  std::string m_name;
};

// A key for the ordered maps; NaN (from a damaged text) would break them.
float Key(float value) { return std::isnan(value) ? 0.0f : value; }

}  // namespace

DICOMReader::DICOMReader() : m_serial(g_nextReaderSerial.fetch_add(1)) {}

DICOMReader::~DICOMReader() { Cleanup(); }

bool DICOMReader::IsBigEndian() { return std::endian::native == std::endian::big; }

bool DICOMReader::IsLittleEndian() { return std::endian::native == std::endian::little; }

bool DICOMReader::GetFileStats(const std::string& path, struct stat& status) {
  return ::stat(path.c_str(), &status) == 0;
}

// Drops the pixels only. The size, type and window of the series stay, because the getters and
// ReadImagePlane go on using them.
void DICOMReader::Cleanup() {
  m_series.m_pData.reset();
  m_series.m_dataSize = 0;
}

// Uses no state of the reader, so the const getters can call it without holding the mutex. A
// directory or other non-regular file is reported as missing before an open is tried.
DICOMReader::ParsedFile DICOMReader::ParseFile(const std::string& path) {
  ParsedFile parsed{DICOMFileInfo(path), DICOMHeader::Outcome(), false};
  struct stat status {};
  if (!GetFileStats(path, status) || !S_ISREG(status.st_mode)) {
    parsed.outcome.status = DICOMHeader::Status::Missing;
    return parsed;
  }
  const SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  parsed.ok = DICOMHeader::Parse(file, parsed.info, parsed.outcome);
  return parsed;
}

// The last file parsed wins, and a file without one of the values leaves the earlier one standing.
// Callers hold m_mutex, under which VoxelDimensions reads these members.
void DICOMReader::RememberSpacing(const ParsedFile& parsed) {
  if (parsed.outcome.hasThickness) m_sliceThickness = parsed.outcome.thickness;
  if (parsed.outcome.hasPixelSpacing) {
    m_spacing = glm::vec2(parsed.outcome.spacingX, parsed.outcome.spacingY);
  }
}

bool DICOMReader::GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info) {
  // Parsed before the lock is taken, so file access does not hold up other threads. The record is
  // handed over even when the parse fails, and the spacing is remembered in either case.
  ParsedFile parsed = ParseFile(path);
  info = parsed.info;
  std::lock_guard<std::mutex> lock(m_mutex);
  RememberSpacing(parsed);
  return parsed.ok;
}

void DICOMReader::RegisterDecoderCodecs() { DcmtkDecompress::RegisterCodecs(); }

void DICOMReader::CleanupDecoderCodecs() { DcmtkDecompress::CleanupCodecs(); }

// The process id separates running programs, the serial separates readers within one process, and
// the frame number separates requests to one reader.
std::string DICOMReader::TemporaryFileName(int frame) const {
  return std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(m_serial) + "-" +
         std::to_string(frame) + "temp.dcm";
}

void DICOMReader::OpenFiles(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files.clear();
  m_frameCounts.clear();
  m_cachedInfo.reset();
  m_cachedData.clear();
  m_cachedData.shrink_to_fit();
  m_series = Description();
  m_sliceSpacing = 0.0f;
  // ReadDICOM only ever lowers this value, so a minimum left from an earlier series would shift
  // the new one.
  m_seriesMinimum = 0;
  m_leftOut.clear();
  m_signMismatchTold = false;
  if (paths.empty()) throw std::runtime_error("No DICOM files were given");

  struct Entry {
    std::string path;
    float z;
    unsigned int instance;
  };
  size_t multiFrameJ2k = 0;
  std::string firstMultiFrameJ2k;
  std::vector<Entry> entries;
  std::map<float, std::string> byPosition;
  std::map<float, std::string> byInstance;
  float rememberedSpacing = 0.0f;
  bool anySigned = false;
  std::string firstFailure;
  for (const std::string& path : paths) {
    ParsedFile parsed = ParseFile(path);
    RememberSpacing(parsed);
    // One unreadable file does not end the opening: it is noted in m_leftOut and skipped. Only
    // when no file remains is the first reason thrown.
    if (!parsed.ok) {
      const std::string reason = DICOMHeader::DescribeFailure(parsed.outcome);
      VLWARNING("DICOM file %s is left out of the series: %s", path.c_str(), reason.c_str());
      if (firstFailure.empty()) firstFailure = "DICOM file " + path + ": " + reason;
      m_leftOut.push_back(path + ": " + reason);
      continue;
    }
    // JPEG 2000 files do not count here, because ReadDICOM returns their decoded image before the
    // step that raises signed samples.
    anySigned = anySigned || (parsed.info.m_bSigned && !parsed.info.m_isJ2K);
    const float z = Key(parsed.info.m_fvPatientPosition.z);
    const unsigned int instance = parsed.info.m_iImageIndex;
    entries.push_back({path, z, instance});
    if (parsed.info.m_isJ2K && parsed.info.m_ivSize.z > 1 && multiFrameJ2k++ == 0) {
      firstMultiFrameJ2k = path;
    }
    // A repeated key overwrites the earlier path, so a map smaller than the entry list shows that
    // the key does not tell the files apart. Instance numbers too large for a float to hold
    // exactly may collide too, which merely leads to the next way of ordering.
    byPosition[z] = path;
    byInstance[static_cast<float>(instance)] = path;
    rememberedSpacing = parsed.info.m_fsliceSpacing;
  }
  if (entries.empty()) {
    if (paths.size() == 1) throw std::runtime_error(firstFailure);
    throw std::runtime_error("None of the " + std::to_string(paths.size()) +
                             " files given is a readable DICOM image; " + firstFailure);
  }

  // Order: every file keeps its place in the series, whatever keys repeat.
  if (byPosition.size() == entries.size()) {
    for (const auto& [z, path] : byPosition) m_files.push_back(path);
  } else if (byInstance.size() == entries.size()) {
    for (const auto& [instance, path] : byInstance) m_files.push_back(path);
  } else {
    // Reached when both keys repeat. Positions 0, 0, 5 with instances 1, 2, 3 are still ordered by
    // instance, but with instances 1, 1, 2 they come here. The stable sort keeps files equal in
    // both keys in the order given.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.z != b.z) return a.z < b.z;
      return a.instance < b.instance;
    });
    for (const Entry& entry : entries) m_files.push_back(entry.path);
  }

  if (byPosition.size() >= 2) {
    const float lowest = byPosition.begin()->first;
    const float highest = byPosition.rbegin()->first;
    // The mean step between distinct positions; repeated ones do not count. Positions 0, 2.5 and 5
    // give 5 / 2 = 2.5. It has to be set before the warning below, which prints it.
    m_sliceSpacing = std::fabs(highest - lowest) / static_cast<float>(byPosition.size() - 1);
    WarnAboutUnevenSpacing(byPosition);
  } else {
    // With a single position there is no distance to measure, so the spacing named by the last
    // readable header is used, or 1 when that is zero.
    m_sliceSpacing = rememberedSpacing != 0.0f ? rememberedSpacing : 1.0f;
  }

  if (multiFrameJ2k > 0) {
    // Only the first codestream of a JPEG 2000 file is decoded.
    VLWARNING(
        "%zu JPEG 2000 file(s) of the series hold several frames (the first: %s); only "
        "the first frame of each is read",
        multiFrameJ2k, firstMultiFrameJ2k.c_str());
  }

  std::string failure;
  if (anySigned) {
    // One offset for the whole series: every file's minimum first. A file
    // that cannot be read here fails when its plane is read.
    for (const std::string& path : m_files) {
      // Called for its effect on m_seriesMinimum; the pixels are dropped. Without this pass, a
      // first file with minimum -1000 would be raised by 1000 and a later one with minimum -1024
      // by 1024, and equal stored values would differ between slices.
      ReadDICOM(path, 0, failure);
      failure.clear();
    }
    // Frames cached during the pass were raised by the minimum known at that moment, which a later
    // file may have lowered. They have to be read again with the final one.
    m_cachedInfo.reset();
    m_cachedData.clear();
  }
  m_series = ReadDICOM(m_files.front(), 0, failure);
  if (!failure.empty()) {
    const std::string message = "DICOM file " + m_files.front() + " cannot be read: " + failure;
    m_series = Description();
    throw std::runtime_error(message);
  }

  // The first file decides how planes are counted. If it has several frames, m_frameCounts gets
  // one entry per file, unreadable ones included, so that index i means the same file here and in
  // m_files. Otherwise the list stays empty and each file stands for one plane.
  if (m_series.m_depth > 1) {
    Description first;
    first.m_depth = m_series.m_depth;
    m_frameCounts.push_back(std::move(first));
    for (size_t i = 1; i < m_files.size(); ++i) {
      Description counted;
      Description read = ReadDICOM(m_files[i], 0, failure);
      if (!failure.empty()) {
        VLERROR("DICOM file %s cannot be read, its frames are left out: %s", m_files[i].c_str(),
                failure.c_str());
        failure.clear();
      } else {
        counted.m_depth = read.m_depth;
      }
      m_frameCounts.push_back(std::move(counted));
    }
  }
  Cleanup();
}

// Returns one frame as unsigned, pixel-interleaved samples. On an error it fills failure and
// returns a description without pixels; it does not clear failure on success, so callers pass it
// in empty. The order of the conversions matters: byte order first, then the shift of signed
// samples, then the 12-bit stretch, with the window moved along at each change of sample value.
DICOMReader::Description DICOMReader::ReadDICOM(const std::string& path, int frame,
                                                std::string& failure) {
  Cleanup();
  ParsedFile parsed = ParseFile(path);
  RememberSpacing(parsed);
  if (!parsed.ok) {
    failure = DICOMHeader::DescribeFailure(parsed.outcome);
    return Description();
  }
  DICOMFileInfo info = parsed.info;
  std::vector<uint8_t> bytes;

  if (!info.m_bIsJPEGEncoded) {
    if (!info.GetData(bytes)) {
      failure = "its pixel data cannot be read";
      return Description();
    }
  } else if (info.m_isJ2K) {
    std::vector<uint8_t> stream;
    if (!info.GetJ2kData(stream) || stream.empty()) {
      failure = "its JPEG 2000 stream cannot be read";
      return Description();
    }
    // This branch returns early, so the byte swap, sign shift, stretch and frame cache below do
    // not apply to it. The depth is set to 1 because a single image is decoded, whatever frame
    // count the header gives.
    Description description = DecodeJ2k(stream.data(), stream.size(), info);
    if (!description.m_pData) {
      failure = "its JPEG 2000 stream holds no image";
      return Description();
    }
    if (description.m_codestreamSigned != info.m_bSigned && !m_signMismatchTold) {
      m_signMismatchTold = true;
      VLWARNING(
          "DICOM file %s: its JPEG 2000 codestream holds %s samples but its Pixel "
          "Representation says %s; the codestream's signedness is used",
          path.c_str(), description.m_codestreamSigned ? "signed" : "unsigned",
          info.m_bSigned ? "signed" : "unsigned");
    }
    description.m_depth = 1;
    description.m_windowCenter = To16Bits(info.m_fWindowCenter);
    description.m_windowWidth = To16Bits(info.m_fWindowWidth);
    return description;
  } else {
    const std::string name = TemporaryFileName(frame);
    std::string target;
    try {
      // Opening the file for writing creates it, and its absolute native path is then taken for
      // the decompressor. The handle goes out of scope before that path is written to. An empty
      // target stands for any failure on the way.
      SB::FileHandle created =
          SB::FileSystem::OpenFile(name, SB::IFile::FILE_WRITE, SB::Location::ProgramData);
      if (created.Valid()) {
        target = SB::FileSystem::GetNativePathString(
            SB::FileSystem::GetAbsolutePath(name, SB::Location::ProgramData));
      }
    } catch (const std::exception& error) {
      VLWARNING("The temporary file %s cannot be created: %s", name.c_str(), error.what());
    }
    // Constructed before the first return below, so the copy is deleted on each way out. That is
    // early enough even on success, because the pixels are already in memory by then.
    TemporaryFile temporary(name);
    if (target.empty()) {
      failure = "its temporary decompressed copy " + name + " cannot be created";
      return Description();
    }
    const std::string reason = DcmtkDecompress::DecompressToFile(path, target);
    if (!reason.empty()) {
      failure = "its transfer syntax " +
                DICOMHeader::DescribeTransferSyntax(parsed.outcome.transferSyntax) +
                " cannot be decoded (" + reason + ")";
      return Description();
    }
    ParsedFile decompressed = ParseFile(target);
    RememberSpacing(decompressed);
    // A copy that is still compressed counts as a failure, since the steps below take the bytes as
    // plain samples. From here on the header of the copy replaces that of the original file.
    if (!decompressed.ok || decompressed.info.m_bIsJPEGEncoded) {
      failure = "its decompressed copy cannot be read: " +
                DICOMHeader::DescribeFailure(decompressed.outcome);
      return Description();
    }
    info = decompressed.info;
    if (!info.GetData(bytes)) {
      failure = "the pixel data of its decompressed copy cannot be read";
      return Description();
    }
  }

  const unsigned int allocated = info.m_iAllocated;
  if (allocated != 8 && allocated != 16 && allocated != 32) {
    failure = "Bits Allocated " + std::to_string(allocated) + " is not supported";
    return Description();
  }
  const int samples = info.m_iComponentCount;
  if (samples != 1 && samples != 3) {
    failure = "Samples per Pixel " + std::to_string(samples) + " is not supported";
    return Description();
  }
  const int frames = info.m_ivSize.z;
  // The frame number is checked only for files with several frames. For a series of single-frame
  // files ReadImagePlane passes the plane number here, which may well exceed the one frame of the
  // file.
  if (frames >= 2 && (frame < 0 || frame >= frames)) {
    failure =
        "it has no frame " + std::to_string(frame) + " (it holds " + std::to_string(frames) + ")";
    return Description();
  }

  // Byte order.
  if (info.m_bIsBigEndian) {
    // Has to come before the search for the minimum and the 12-bit stretch, which read the samples
    // as native integers. Samples of 8 bits have no byte order.
    if (allocated == 16) {
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    } else if (allocated == 32) {
      for (size_t i = 0; i + 3 < bytes.size(); i += 4) std::reverse(&bytes[i], &bytes[i + 4]);
    }
  }
  // The window in stored sample units.
  if (info.m_fScale != 0.0f) {
    // The header gives the window in rescaled units. With intercept -1024, slope 2, centre 40 and
    // width 400, the stored centre is (40 + 1024) / 2 = 532 and the width 400 / 2 = 200. A zero
    // slope cannot be divided by, so the window then stays as it is.
    info.m_fWindowCenter = (info.m_fWindowCenter - info.m_fBias) / info.m_fScale;
    info.m_fWindowWidth = info.m_fWindowWidth / info.m_fScale;
  }
  // Signed samples are raised by the series minimum (OpenFiles found it over
  // every file), so that a stored value means one value on every slice.
  if (info.m_bSigned) {
    int64_t minimum = 0;
    if (allocated == 8) minimum = SignedMinimum<int8_t>(bytes.data(), bytes.size());
    if (allocated == 16) minimum = SignedMinimum<int16_t>(bytes.data(), bytes.size());
    if (allocated == 32) minimum = SignedMinimum<int32_t>(bytes.data(), bytes.size());
    if (minimum < m_seriesMinimum) {
      m_seriesMinimum =
          static_cast<int>(std::max<int64_t>(minimum, std::numeric_limits<int>::min()));
    }
    // Held in 64 bits because negating the smallest int would overflow an int. With a series
    // minimum of -1024 the sample -1024 becomes 0 and 0 becomes 1024. The window centre moves up
    // by the same 1024, while the width is a difference and stays.
    const int64_t offset = m_seriesMinimum;
    if (offset < 0) {
      // The minimum is at most each sample: nothing is held at an end.
      if (allocated == 8) RaiseSignedSamples<int8_t, uint8_t>(bytes.data(), bytes.size(), -offset);
      if (allocated == 16)
        RaiseSignedSamples<int16_t, uint16_t>(bytes.data(), bytes.size(), -offset);
      if (allocated == 32)
        RaiseSignedSamples<int32_t, uint32_t>(bytes.data(), bytes.size(), -offset);
      info.m_fWindowCenter -= static_cast<float>(offset);
    }
  }
  // 12-bit samples are stretched over the 16-bit range.
  if (info.m_iStored == 12 && allocated == 16) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      uint16_t s;
      std::memcpy(&s, &bytes[i], 2);
      // Truncated, not rounded: 2048 gives 32775.5 and is stored as 32775, and 4095 gives
      // 65534.996 and is stored as 65534. The sample is read as unsigned, which is why signed ones
      // must have been raised already.
      s = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<float>(s) * kTwelveBitFactor));
      std::memcpy(&bytes[i], &s, 2);
    }
    info.m_fWindowCenter *= kTwelveBitFactor;
    info.m_fWindowWidth *= kTwelveBitFactor;
  }

  Description description;
  description.m_bitDepth = static_cast<int>(allocated);
  description.m_dataType = allocated == 8    ? ProjectIO::UINT8
                           : allocated == 16 ? ProjectIO::UINT16
                                             : ProjectIO::UINT32;
  description.m_width = info.m_ivSize.x;
  description.m_height = info.m_ivSize.y;
  description.m_depth = static_cast<unsigned int>(std::max(frames, 0));
  description.m_channels = static_cast<ProjectIO::Channels>(samples);
  description.m_colorchannels = static_cast<uint16_t>(samples);
  info.m_iComponentCount = samples;

  const size_t count = bytes.size();
  // The frame size comes from the bytes at hand: three frames in 1572864 bytes are 524288 bytes
  // each.
  const size_t frameBytes = frames >= 2 ? count / static_cast<size_t>(frames) : count;
  if (samples == 3 && info.m_iPlanarConfig != 0) {
    InterleavePlanes(bytes, frameBytes, allocated / 8);
  }
  const size_t from = frames >= 2 ? frameBytes * static_cast<size_t>(frame) : 0;
  description.m_pData = std::make_unique<uint8_t[]>(frameBytes);
  if (frameBytes > 0) std::memcpy(description.m_pData.get(), bytes.data() + from, frameBytes);
  description.m_dataSize = frameBytes;
  description.m_windowCenter = To16Bits(info.m_fWindowCenter);
  description.m_windowWidth = To16Bits(info.m_fWindowWidth);

  // The bytes are cached after the conversions, together with the adjusted window, so
  // ReadDICOMCached only has to cut out a frame. Only one file is held at a time. The index is
  // looked up by the original path, also when the pixels came from a temporary copy.
  if (frames >= 2) {
    m_cachedInfo = std::make_shared<DICOMFileInfo>(info);
    m_cachedData = std::move(bytes);
    const auto at = std::find(m_files.begin(), m_files.end(), path);
    m_cachedIndex = static_cast<int>(at - m_files.begin());
  }
  return description;
}

// Needs m_cachedInfo to be set; ReadImagePlane checks that and the file index first. No conversion
// happens here, as a second one would shift and stretch the samples twice. A frame out of range
// gives a description without pixels.
DICOMReader::Description DICOMReader::ReadDICOMCached(int frame) {
  Description description;
  const DICOMFileInfo& info = *m_cachedInfo;
  const unsigned int allocated = info.m_iAllocated;
  description.m_bitDepth = static_cast<int>(allocated);
  description.m_dataType = allocated == 8    ? ProjectIO::UINT8
                           : allocated == 16 ? ProjectIO::UINT16
                                             : ProjectIO::UINT32;
  description.m_width = info.m_ivSize.x;
  description.m_height = info.m_ivSize.y;
  const int frames = info.m_ivSize.z;
  description.m_depth = static_cast<unsigned int>(std::max(frames, 0));
  description.m_channels = static_cast<ProjectIO::Channels>(info.m_iComponentCount);
  description.m_colorchannels = static_cast<uint16_t>(info.m_iComponentCount);
  const size_t count = m_cachedData.size();
  const size_t frameBytes = frames >= 2 ? count / static_cast<size_t>(frames) : count;
  if (frames >= 2 && (frame < 0 || frame >= frames)) return description;
  const size_t from = frames >= 2 ? frameBytes * static_cast<size_t>(frame) : 0;
  description.m_pData = std::make_unique<uint8_t[]>(frameBytes);
  if (frameBytes > 0)
    std::memcpy(description.m_pData.get(), m_cachedData.data() + from, frameBytes);
  description.m_dataSize = frameBytes;
  description.m_windowCenter = To16Bits(info.m_fWindowCenter);
  description.m_windowWidth = To16Bits(info.m_fWindowWidth);
  return description;
}

void DICOMReader::Read(Raster& raster, const Description& description) const {
  if (!description.m_pData || !raster.Valid()) return;
  const size_t bytesPerVoxel = static_cast<size_t>(raster.GetBytesPerVoxel());
  const int rows = std::min(description.m_height, raster.GetSize().y);
  // The step between source rows follows the width of the slice, not of the raster. A 16-bit slice
  // 512 wide going into a raster 500 wide advances 1024 bytes per row and copies 1000. Both sides
  // must have the same voxel size, which ReadImagePlane checks beforehand.
  const size_t sourceRow = static_cast<size_t>(std::max(description.m_width, 0)) * bytesPerVoxel;
  const size_t copied =
      static_cast<size_t>(std::max(std::min(description.m_width, raster.GetSize().x), 0)) *
      bytesPerVoxel;
  for (int i = 0; i < rows; ++i) {
    const size_t from = sourceRow * static_cast<size_t>(i);
    // Data that ends early stops the copy at the last whole row; the rows below keep what the
    // raster held.
    if (from + copied > description.m_dataSize) break;
    uint8_t* target = raster.GetScanLinePtr(i, 0);
    if (target == nullptr) break;
    std::memcpy(target, description.m_pData.get() + from, copied);
  }
}

Raster DICOMReader::ReadImagePlane(int z) {
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_series.m_dataType, m_series.m_channels);
  if (!Raster::IsValidDataType(type) || m_files.empty()) return Raster();
  Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_series.m_width, m_series.m_height, 1));

  std::string failure;
  std::string path;
  Description description;
  if (m_frameCounts.empty()) {
    path = m_files[static_cast<size_t>(z) % m_files.size()];
    description = ReadDICOM(path, z, failure);
  } else {
    int total = 0;
    for (size_t i = 0; i < m_frameCounts.size() && i < m_files.size(); ++i) {
      const int frames = static_cast<int>(m_frameCounts[i].m_depth);
      // With files of 10 and 5 frames, plane 12 is not below 10, so total becomes 10; it is below
      // 15, so frame 12 - 10 = 2 of the second file is read.
      if (z < total + frames) {
        const int local = z - total;
        path = m_files[i];
        // Neighbouring planes of one file are served from memory. Moving to another multi-frame
        // file replaces the cache, so reading planes in order costs one decode per file, while
        // jumping between files decodes again each time.
        if (m_cachedInfo && static_cast<size_t>(m_cachedIndex) == i) {
          description = ReadDICOMCached(local);
        } else {
          description = ReadDICOM(path, local, failure);
        }
        break;
      }
      total += frames;
    }
  }
  // A plane of zeros would pass for the slice: failures are raised.
  if (!failure.empty()) {
    throw std::runtime_error("DICOM file " + path + ": plane " + std::to_string(z) +
                             " cannot be read: " + failure);
  }
  if (!description.m_pData) return raster;
  // A different sample type or channel count cannot be copied row by row into this raster, so it
  // is an error. A different width or height is tolerated below, because Read limits itself to the
  // overlap.
  if (description.m_dataType != m_series.m_dataType ||
      description.m_channels != m_series.m_channels) {
    throw std::runtime_error("DICOM file " + path + ": plane " + std::to_string(z) + " has " +
                             std::to_string(description.m_bitDepth) + "-bit samples and " +
                             std::to_string(static_cast<int>(description.m_channels)) +
                             " channel(s), the series " + std::to_string(m_series.m_bitDepth) +
                             "-bit and " + std::to_string(static_cast<int>(m_series.m_channels)));
  }
  if (description.m_width != m_series.m_width || description.m_height != m_series.m_height) {
    VLWARNING("DICOM file %s: plane %d is %d x %d, the series %d x %d; the overlap is used",
              path.c_str(), z, description.m_width, description.m_height, m_series.m_width,
              m_series.m_height);
  }
  Read(raster, description);
  return raster;
}

Raster DICOMReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int /*frame*/) {
  // Reading a plane changes the cache, the remembered spacing and possibly the series minimum, so
  // threads take turns. Only one whole plane of the series size is accepted, and the frame
  // argument is ignored.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (offset.x != 0 || offset.y != 0 || size.z != 1 || size.x != m_series.m_width ||
      size.y != m_series.m_height || offset.z < 0) {
    VLASSERT(false, "Reading arbitrary block from dicom not supported");
    return Raster();
  }
  return ReadImagePlane(offset.z);
}

glm::ivec3 DICOMReader::GetSize() const {
  int planes = static_cast<int>(m_files.size());
  // Files of 10 and 5 frames make 15 planes; in a series whose first file has one frame, the
  // number of files is the number of planes.
  if (m_series.m_depth > 1) {
    planes = 0;
    for (const Description& counted : m_frameCounts) planes += static_cast<int>(counted.m_depth);
  }
  return glm::ivec3(m_series.m_width, m_series.m_height, planes);
}

glm::vec3 DICOMReader::VoxelDimensions() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Zero means that no spacing has been derived, as before OpenFiles; the slice thickness then
  // stands in. The mutex is not recursive, so a caller must not already hold it.
  if (m_sliceSpacing != 0.0f) {
    return glm::vec3(m_spacing.x, m_spacing.y, std::fabs(m_sliceSpacing));
  }
  return glm::vec3(m_spacing.x, m_spacing.y, m_sliceThickness);
}

glm::vec3 DICOMReader::GetVoxelDimensions() { return VoxelDimensions(); }

ProjectIO::DataType DICOMReader::GetDataType() const { return m_series.m_dataType; }

ProjectIO::Channels DICOMReader::GetChannelsCount() const { return m_series.m_channels; }

glm::mat4 DICOMReader::GetNIfTIAffine() const {
  if (m_files.empty()) return IReader::GetNIfTIAffine();
  const ParsedFile parsed = ParseFile(m_files.front());
  auto normalised = [](glm::vec3 axis, glm::vec3 fallback) {
    const double squared =
        double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z;
    // Written as a negation so that NaN takes the fallback as well as a zero axis. The squares are
    // summed in double, where tiny or huge float components neither vanish nor overflow.
    if (!(squared > 0.0)) return fallback;
    return axis * static_cast<float>(1.0 / std::sqrt(squared));
  };
  const glm::vec3 u = normalised(parsed.info.m_fvPatientOrientation[0], glm::vec3(1, 0, 0));
  const glm::vec3 v = normalised(parsed.info.m_fvPatientOrientation[1], glm::vec3(0, 1, 0));
  const glm::vec3 n = glm::cross(u, v);
  const glm::vec3 d = VoxelDimensions();
  const glm::vec3 p = parsed.info.m_fvPatientPosition;
  glm::mat4 affine(0.0f);
  // DICOM axes point to the patient's left and back, NIfTI axes to the right and front, hence the
  // minus signs in the first two rows and none in the third. Each affine[i] holds one row, with
  // the position as its last element.
  affine[0] = glm::vec4(-d.x * u.x, -d.x * v.x, -d.x * n.x, -p.x);
  affine[1] = glm::vec4(-d.y * u.y, -d.y * v.y, -d.y * n.y, -p.y);
  affine[2] = glm::vec4(d.z * u.z, d.z * v.z, d.z * n.z, p.z);
  affine[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  return affine;
}

glm::vec4 DICOMReader::GetDCMBiasAndScale() const {
  if (m_files.empty()) return IReader::GetDCMBiasAndScale();
  const ParsedFile parsed = ParseFile(m_files.front());
  int minimum = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    minimum = m_seriesMinimum;
  }
  // The last element is the series minimum, zero or negative. Adding it to a raised sample gives
  // back the stored value: with -1024, sample 1064 is stored value 40.
  return glm::vec4(parsed.info.m_fBias, parsed.info.m_fScale,
                   static_cast<float>(parsed.info.m_iStored), static_cast<float>(minimum));
}

int64_t DICOMReader::GetSignedSampleOffset() const {
  if (m_files.empty()) return 0;
  // Stretched 12-bit samples are no longer the stored values plus one offset.
  const ParsedFile parsed = ParseFile(m_files.front());
  if (parsed.info.m_iStored == 12 && parsed.info.m_iAllocated == 16) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returned as a positive amount, 1024 for a minimum of -1024. Widening before the negation keeps
  // the smallest int from overflowing.
  return -static_cast<int64_t>(m_seriesMinimum);
}

std::string DICOMReader::GetWindowString() const {
  const int maximum = m_series.m_dataType == ProjectIO::UINT16 ? 65535 : 255;
  const int centre = m_series.m_windowCenter;
  const int half = m_series.m_windowWidth / 2;
  // Both ends are held within the sample range. For 8-bit data with centre 200 and width 200, high
  // is 300 cut to 255 and low is 100.
  const int high = std::min(centre + half, maximum);
  const int low = std::min(std::max(centre - half, 0), maximum);
  return LogMappedWindowText(low, high, maximum);
}

void DICOMReader::WarnAboutUnevenSpacing(const std::map<float, std::string>& byPosition) const {
  // Two positions have a single step, which cannot be uneven. The map is in ascending order, so
  // the steps below are positive.
  if (byPosition.size() < 3) return;
  float smallest = std::numeric_limits<float>::max();
  float largest = 0.0f;
  for (auto it = byPosition.begin(), next = std::next(it); next != byPosition.end(); ++it, ++next) {
    const float step = next->first - it->first;
    smallest = std::min(smallest, step);
    largest = std::max(largest, step);
  }
  // Steps may differ by one percent of the largest, which absorbs rounding in the header texts.
  // Positions 0, 2.5 and 7.5 have steps 2.5 and 5; their difference of 2.5 exceeds 0.05, so the
  // warning is given with the mean 3.75.
  if (largest - smallest <= 0.01f * largest) return;
  const std::string series =
      std::filesystem::path(byPosition.begin()->second).parent_path().string();
  VLWARNING(
      "DICOM series in %s: the slice positions are unevenly spaced (steps from %g to %g); the z "
      "voxel size is their mean, %g",
      series.empty() ? "." : series.c_str(), static_cast<double>(smallest),
      static_cast<double>(largest), static_cast<double>(m_sliceSpacing));
}

DataProvider OpenDICOMs(std::vector<std::string> files) {
  // The reader would read the first entry of the list unguarded.
  if (files.empty()) throw std::runtime_error("OpenDICOMs: the file list is empty");
  auto reader = std::make_shared<DICOMReader>();
  // Throws when no file is readable or the first one cannot be decoded, so a provider is only made
  // around an opened series.
  reader->OpenFiles(files);
  return DataProvider(std::move(reader));
}
