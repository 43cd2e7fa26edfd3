#pragma once
// Extracting a whole archive of the engine's ZIP format below a folder on disk.
//
// Stored and deflated members are streamed straight into their destination
// files in chunks of 1 MiB, so members larger than memory can be extracted;
// LZ4 members, scrambled members (whose key stays inside the reader) and
// members that fail on the way are written through memory instead
// (ZipReader::OpenFile). Every member's CRC-32 is checked; a member that
// cannot be extracted either way leaves no partial file behind.
//
// Nothing is ever created or written outside the target folder: a file or
// folder of the archive named "..", ".", with a separator, or empty is skipped
// together with everything below it, and so is a member that is a symbolic
// link. A member that inflates past its declared size is stopped there.
//
// Progress is reported once per chunk as the compressed bytes moved so far
// divided by the archive's size (below 1, since headers are not counted).
// Setting *cancel (from the progress callback, or another thread) stops the
// extraction after the current chunk; what was written so far stays.
//
// One extraction per reader at a time is not required: the extractor reads the
// archive through a stream of its own, and the reader's OpenFile may be used
// from other threads meanwhile.

#include <functional>

#include <boost/filesystem/path.hpp>

#include "SBFramework/SBFileSystem/SBZipReader.h"

namespace SB {

// What an extraction writes at most when its caller names no bound.
constexpr uint64_t kDefaultExtractionLimit = uint64_t(32) << 30;

// Extracts every member below target (created with its missing parents when
// needed). Errors are logged with the member's name. Answers true when every
// member was extracted, false when cancelled or when something failed: a
// member left out because its name leads outside the target counts as a
// failure, and so does a member that would take the bytes written past
// maxBytes (the extraction stops there; what was written stays).
bool UnzipTo(const ZipReader& archive, const boost::filesystem::path& target,
             std::function<void(float)> progress = {}, bool* cancel = nullptr,
             uint64_t maxBytes = kDefaultExtractionLimit);

}  // namespace SB
