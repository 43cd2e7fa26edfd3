#pragma once
// What the small libraries of the program-data folder share (the question
// and exercise files, the script and render-setting record files): one
// bounded read of the file, its parse, the styled text, and the save through
// LibraryFile with its warnings.
//
// A file that was not loaded (absent files aside) is never written over:
// its LibraryFile is marked unreadable until a load succeeds, so the next
// save moves it aside first. That holds for a library used before its first
// reload too.

#include <cstddef>
#include <string>

#include <json/json.h>

#include "DataLibraries/LibraryFile.h"

namespace DataLibraries {

// Larger library files are not read: these libraries hold tens of entries.
inline constexpr size_t kMaxSmallLibraryBytes = size_t{4} << 20;

// The LibraryFile of `relative` in the program-data location. The location
// follows the environment: when it moved, the file is taken afresh, as not
// yet loaded.
LibraryFile& FileAt(LibraryFile& file, const std::string& relative);

enum class FileLoad {
  Absent,      // no such file: an empty library, free to save
  Loaded,      // the bytes (or the document) are in hand
  Unreadable,  // warned; the file is kept aside by the next save
};

// Reads the whole file, at most kMaxSmallLibraryBytes. `what` names the
// library in the warnings ("question library").
FileLoad ReadLibraryBytes(LibraryFile& file, const char* what, std::string& bytes);

// Reads and parses a JSON library file (both comment styles allowed). A
// file that does not parse, or whose root is not an object, is Unreadable.
FileLoad ReadJsonLibrary(LibraryFile& file, const char* what, Json::Value& root);

// The styled layout the libraries' JSON files have (three-space indent,
// members in byte order, a line break at the end).
std::string StyledText(const Json::Value& root);

// Saves through the file (a kept-aside file is logged); false, with a
// warning naming the file, when it could not be written.
bool SaveLibraryText(LibraryFile& file, const char* what, const std::string& text);

// A warning about the library file, with the source line after it.
void WarnAboutLibrary(const LibraryFile& file, const char* what, const std::string& why);

}  // namespace DataLibraries
