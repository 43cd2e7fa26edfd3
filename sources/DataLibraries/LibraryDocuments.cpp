/*
 * Carries a small library file from disk to a parsed document and back, reporting problems as
 * warnings along the way. FileAt settles which file is meant, ReadJsonLibrary builds on
 * ReadLibraryBytes, and StyledText produces the text that SaveLibraryText writes. The LibraryFile
 * passed through these calls remembers whether its content was accepted, which decides how the
 * next save treats the old file.
 */
#include "DataLibraries/LibraryDocuments.h"

#include <memory>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBJsonText.h"

namespace DataLibraries {

LibraryFile& FileAt(LibraryFile& file, const std::string& relative) {
  const boost::filesystem::path path =
      SB::FileSystem::GetAbsolutePath(relative, SB::Location::ProgramData);
  // Assigning a new LibraryFile discards what was known of the old path, so a mark earned there
  // cannot let a save overwrite a file not yet read at the new one.
  if (file.Path() != path) {
    file = LibraryFile(path);
    file.MarkUnreadable();
  }
  return file;
}

void WarnAboutLibrary(const LibraryFile& file, const char* what, const std::string& why) {
  // The source position printed is that of this call, not the caller's, so the texts passed in
  // have to identify the library and the cause.
  Print(LOG_WARNING, "The %s %s: %s\nFile:%s\nline:%d\n", what, file.Path().string().c_str(),
        why.c_str(), __FILE__, __LINE__);
}

FileLoad ReadLibraryBytes(LibraryFile& file, const char* what, std::string& bytes) {
  bytes.clear();
  boost::system::error_code ec;
  // symlink_status does not follow links, so a link to a missing target counts as present and goes
  // on to the read, not to Absent.
  if (!boost::filesystem::exists(boost::filesystem::symlink_status(file.Path(), ec))) {
    file.MarkReadable();
    return FileLoad::Absent;
  }
  bool tooLarge = false;
  if (!file.Read(bytes, kMaxSmallLibraryBytes, tooLarge)) {
    file.MarkUnreadable();
    WarnAboutLibrary(file, what,
                     tooLarge ? "is larger than " + std::to_string(kMaxSmallLibraryBytes) +
                                    " bytes and was not read; it is kept aside at the next save"
                              : std::string("cannot be read; it is kept aside at the next save"));
    return FileLoad::Unreadable;
  }
  // The file is not marked readable here: the caller does that once it has accepted the content,
  // as ReloadLibrary does after its version test.
  return FileLoad::Loaded;
}

FileLoad ReadJsonLibrary(LibraryFile& file, const char* what, Json::Value& root) {
  root = Json::Value();
  std::string text;
  const FileLoad read = ReadLibraryBytes(file, what, text);
  if (read != FileLoad::Loaded) return read;
  Json::CharReaderBuilder builder;
  // Comments are accepted but not collected; otherwise the writer would put them out again with
  // the values.
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  // Limits nesting depth, because the parser recurses for each level.
  builder["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!SB::ParseJson(*reader, text.data(), text.data() + text.size(), &root, &errors) ||
      !root.isObject()) {
    file.MarkUnreadable();
    // The parser's own message comes first. A file holding just [1] parses without one, so the
    // reason is taken from the type of the root.
    const std::string why = !errors.empty()  ? errors
                            : root.isArray() ? std::string("its root is a list, not an object")
                            : root.isNull()  ? std::string("its root is null, not an object")
                                             : std::string("its root is not an object");
    WarnAboutLibrary(file, what,
                     "could not be read (" + why + "); it is kept aside at the next save");
    // A failed parse can leave part of a tree behind; callers get a null root instead.
    root = Json::Value();
    return FileLoad::Unreadable;
  }
  return FileLoad::Loaded;
}

std::string StyledText(const Json::Value& root) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // This writer is deprecated but fixes the layout of the files, so the warning is silenced around
  // it alone.
  Json::StyledWriter writer;
  return writer.write(root);
#pragma GCC diagnostic pop
}

bool SaveLibraryText(LibraryFile& file, const char* what, const std::string& text) {
  std::string error;
  const bool saved = file.Save(text, error);
  // Logged before the result is looked at, so the user learns where the old file went even if
  // writing the new one failed.
  if (!file.MovedAside().empty())
    Print(LOG_WARNING, "The %s that was not loaded was kept as %s\n", what,
          file.MovedAside().string().c_str());
  if (!saved) WarnAboutLibrary(file, what, "was not saved: " + error);
  return saved;
}

}  // namespace DataLibraries
