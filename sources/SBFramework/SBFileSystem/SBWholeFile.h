#pragma once
// Writing a whole text file at once, for the exports and lists that must
// never leave a cut-off file behind.

#include <string>

#include <boost/filesystem/path.hpp>

namespace SB {

// Writes the whole text to the path as given, replacing the file. A file
// that cannot be opened logs "Cannot open <path> for writing"; a write that
// fails logs "Could not write the <what> to <path>" and removes what was
// written (only a regular file: a device or pipe given as the path stays),
// so a cut-off file never passes for a whole one. False on either.
bool WriteWholeFile(const boost::filesystem::path& p, const std::string& text, const char* what);

}  // namespace SB
