/*
 * Runs zlib's inflate over the whole input held in memory, appending to a buffer that is enlarged
 * before each pass. The loop ends at the stream's end or on an error, and only a stream that ended
 * within the limit is accepted. The caller's handle is replaced last, so after a failure it still
 * refers to the compressed bytes.
 */
#include "Foundation/Voxels/ZarrHelpers/internal/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Foundation/Voxels/ZarrHelpers/internal/MemoryBytes.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace Zarr::Internal {

namespace {
constexpr size_t kStep = 1 << 20;
}

bool Inflate(SB::FileHandle& data, uint64_t maxSize, InflateWrapper wrapper) {
  MemoryBytes input(data);
  // avail_in is a 32-bit count, so a longer input would be cut by the cast below.
  if (!input.Valid() || input.Size() > UINT_MAX) return false;
  // The cap keeps maxSize + 1 from wrapping to 0 for a huge limit.
  maxSize = std::min<uint64_t>(maxSize, uint64_t(1) << 40);
  z_stream stream{};
  const int windowBits = wrapper == InflateWrapper::Gzip ? 16 + MAX_WBITS : MAX_WBITS;
  const int init = inflateInit2(&stream, windowBits);
  if (init != Z_OK) {
    Print(2, "Inflate init failed iwht code: %d", init);
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.Data()));
  stream.avail_in = static_cast<uInt>(input.Size());

  char* buffer = nullptr;
  size_t produced = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    // One byte of room past the limit tells a stream that ends at the limit
    // from one that goes on.
    if (produced > maxSize) {
      status = Z_BUF_ERROR;
      break;
    }
    // With maxSize 10 the first step is 11 bytes.
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kStep, maxSize + 1 - produced));
    char* grown = static_cast<char*>(std::realloc(buffer, produced + step));
    if (!grown) {
      status = Z_MEM_ERROR;
      break;
    }
    buffer = grown;
    stream.next_out = reinterpret_cast<Bytef*>(buffer + produced);
    stream.avail_out = static_cast<uInt>(step);
    // Truncated input makes no progress on a later pass: Z_BUF_ERROR with room left ends the loop.
    status = inflate(&stream, Z_NO_FLUSH);
    produced += step - stream.avail_out;
    if (status == Z_BUF_ERROR && stream.avail_out == 0) status = Z_OK;  // needs more room
  }
  inflateEnd(&stream);
  // A stream may end exactly on the spare byte, which is still one too many.
  if (status == Z_STREAM_END && produced > maxSize) status = Z_BUF_ERROR;
  if (status != Z_STREAM_END) {
    std::free(buffer);
    if (wrapper == InflateWrapper::Gzip) {
      Print(2, "Error decompressing gzipped data. Gzip error: %s, errnum: %d",
            stream.msg ? stream.msg : zError(status), status);
      PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    }
    return false;
  }
  if (produced == 0) {
    std::free(buffer);
    data = SB::FileHandle(new SB::MemoryFileAppenable(), {});
    return true;
  }
  data = SB::FileHandle(new SB::MemoryFileAppenable(buffer, produced), {});
  return true;
}

}  // namespace Zarr::Internal
