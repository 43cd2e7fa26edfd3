#pragma once
// TIFFReader: a volume over one multi-page TIFF file or a list of TIFF files,
// read through libtiff as whole planes.
//
// Layouts: one file whose pages are the z planes; a list of one-page files,
// one per z plane; or a list of files that are frames (time series, or any
// list whose first file has several pages). ImageJ hyperstack descriptions
// ("images=", "slices=", "channels=") make consecutive pages the channels of
// one plane. Only strip-organised files are read: a tiled first file gives a
// notification and a reader of size 0. The resolution tags become a voxel size
// with a readable unit ("nm", micrometres as the bytes 0xB5 0x6D, "mm", "cm",
// "m"); an ImageJ description's "spacing=" and "unit=", or OME-XML's
// PhysicalSizeX/Y/Z and their units, give the z spacing and the unit the
// resolution tags cannot. Samples are delivered as stored (host byte order);
// signed 8- and 16-bit integers are raised by 128 and 32768 into the unsigned
// type of the same width, keeping their order (GetSignedSampleOffset);
// signed 32-bit ones keep their bits and are typed unsigned; 1-bit files
// are delivered as 8-bit samples 0 and 255. Rows come in stored order: the
// orientation and min-is-white flags are recorded, never applied.
//
// Failures: a file that cannot be opened raises TIFFException<0> out of
// OpenFile, OpenFiles and ReadBlock; a layout the reader does not handle
// raises TIFFException<4> out of the opening calls (so does a file whose
// chain of pages breaks off, as in a file cut short) and becomes an assertion
// and an empty Raster in ReadBlock. A block that is not one whole plane gives
// an assertion and an empty Raster. A later file that differs from the first,
// and a page whose strips libtiff cannot decode, raise std::runtime_error
// naming the file (and the page) out of ReadBlock: rows of zeros would pass
// for image. Signed 32-bit samples keep their bits; the first plane holding a
// negative value brings one warning saying so.
//
// Threads: plane reads may run on any number of threads at once (each works on
// a libtiff handle no other thread holds; idle handles are pooled per file).
// OpenFile, OpenFiles and SetIncludedChannels must not overlap reads.
//
// Speed: a page deep in a file is reached through the offsets of its pages,
// listed in one pass over the file by the first read that needs them, not by
// walking the chain of pages from the first; strips decode straight into the
// plane where its rows are the page's rows; plane buffers dropped by the
// caller are used again (up to 64 MiB of them are kept per reader).

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"

class RasterRecycler;

class TIFFReader : public IReader {
 public:
  // A reader failure of one kind: 0 a file that cannot be opened, 4 a layout
  // the reader refuses (1 internal, 2 missing tag and 3 compression complete
  // the family for the block read's messages).
  template <int Kind>
  class TIFFException : public std::exception {
   public:
    explicit TIFFException(std::string message = "TIFFReader error")
        : m_message(std::move(message)) {}
    ~TIFFException() override = default;
    const char* what() const noexcept override { return m_message.c_str(); }
    // Raises an exception of this kind with the message.
    [[noreturn]] virtual void Raise(const std::string& message) const {
      throw TIFFException<Kind>(message);
    }
    // Raises an exception of this kind with the message "TIFFReader error".
    [[noreturn]] virtual void Raise() const { throw TIFFException<Kind>(); }
    virtual const std::string& GetMessage() const { return m_message; }

   private:
    std::string m_message;
  };

  // What one file holds, as far as the reader needs it.
  struct TIFFDescriptor {
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    int32_t channels = 0;      // channel count presented (changed by SetIncludedChannels)
    int32_t fileChannels = 0;  // channel count in the file; page stride of a hyperstack
    bool isHyperstack = false;
    bool isMinIsWhite = false;
    uint16_t colorSamples = 0;   // SamplesPerPixel without the extra samples
    uint16_t bitsPerSample = 0;  // 8, 16 or 32 (1-bit files count as 8)
    uint16_t orientation = 4;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pages = 0;  // directories; per channel for a hyperstack
    bool isSigned = false;  // SampleFormat 2: delivered as the bits stored
    glm::vec3 voxelSize{1.0f, 1.0f, 1.0f};
    std::string unit;

    // Layout equality: channels, fileChannels, voxelSize and unit do not count.
    bool operator==(const TIFFDescriptor& other) const;
  };

  TIFFReader();
  ~TIFFReader() override;
  TIFFReader(const TIFFReader&) = delete;
  TIFFReader& operator=(const TIFFReader&) = delete;

  // One file: its pages are the z planes, and it is the only frame.
  void OpenFile(const std::string& path);
  // A list, used in the order given. With isTimeSeries each file is a frame
  // holding a volume; otherwise each file is a z plane, unless the first file
  // has several pages or the list holds one file (then the files are frames).
  // An empty list is refused with an error line and leaves a reader of size 0.
  void OpenFiles(const std::vector<std::string>& files, bool isTimeSeries);

  using IReader::ReadBlock;
  // Exactly one whole plane: offset (0, 0, z), size (width, height, 1).
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  glm::vec3 GetVoxelDimensions() override;
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override;
  // The presented channel count, at most 4.
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return false; }
  // "Channel 1" ... for every presented channel (not capped at 4).
  std::vector<std::string> GetChannelNames() const override;
  // Selects channels of the file, in the order given (at most four are read).
  // An empty list selects every channel again.
  void SetIncludedChannels(std::vector<int> channels) override;
  std::string GetVoxelUnit() const override;
  // 128 or 32768 for signed 8- or 16-bit files; 0 otherwise.
  int64_t GetSignedSampleOffset() const override;

 private:
  std::atomic<bool> m_negativeTold{false};  // the signed-sample warning was given

 public:
  struct Handle;  // one open libtiff handle (public for libtiff's message handlers)

 private:
  using HandlePair = std::pair<TIFFDescriptor, std::unique_ptr<Handle>>;

  // A handle of the file from the pool, or a newly opened and described one.
  HandlePair ReadTIFF(const std::string& path);
  // Puts a handle back; handles of every other file are closed.
  void ReturnHandle(HandlePair pair, const std::string& path);
  // Makes page `page` (a directory of the main chain) the handle's current
  // one; raises TIFFException<1> when the file has no such page.
  void SelectPage(Handle& handle, uint64_t page, const std::string& path);
  // The file's page offsets in chain order, listed once per file.
  struct PageOffsets;
  std::shared_ptr<PageOffsets> PageOffsetsOf(const std::string& path);
  // The current directory (page `page`) into a raster of `sampleMap.size()`
  // channels, channel k taking sample sampleMap[k] of the file's pixels.
  // `dirty`: the raster holds an earlier plane's bytes, not zeros.
  void Read(Raster& raster, Handle& handle, const std::vector<int>& sampleMap, uint64_t page,
            bool dirty);
  Raster ReadImagePlane(int z, int frame);
  // Warns once per reader when a plane of signed samples holds a negative one.
  void TellOfNegativeSamples(const Raster& plane, const std::string& path);

  std::vector<std::string> m_files;  // guarded by m_mutex
  bool m_filePerFrame = false;       // guarded by m_mutex
  TIFFDescriptor m_tiff;             // guarded by m_mutex
  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<HandlePair>> m_handles;  // guarded by m_mutex
  // Of the file read last (a stack of multi-page frames reads one at a time).
  std::map<std::string, std::shared_ptr<PageOffsets>> m_pageOffsets;  // guarded by m_mutex
  // Plane buffers, used again once the caller has dropped a plane.
  std::shared_ptr<RasterRecycler> m_planes;
};

// One TIFF file as a volume; raises what OpenFile raises.
DataProvider OpenTIFF(std::string path);
// A list of TIFF files as a volume; raises what OpenFiles raises.
DataProvider OpenTIFFs(std::vector<std::string> files, bool isTimeSeries);
