#pragma once
// Fetches a structure by its archive identifier, or loads a local structure
// file, parses it with the reader its extension names (".pdb", ".ent",
// ".brk": PDB text; ".cif": mmCIF) and writes the parsed structure as the
// cache file "<STEM>.bin" (stem upper-cased) in ProgramData. A download is
// kept as "<identifier>.pdb" or "<identifier>.cif" in Documents.
//
// The archive is asked for the ".pdb" file first and for the ".cif" file
// when that is missing (404). Nothing reaches Documents or ProgramData until
// the body has arrived whole (200 with a body) and parsed into a structure
// with atoms: a failed or cancelled download, or one that does not parse,
// leaves every file that was there before as it was, and leaves no partial
// file behind.
//
// Identifiers are letters, digits and '_', 1 to 32 characters; anything
// else is refused before any request or file operation. The archive address
// is a process-wide setting: HTTPS, or plain HTTP to a loopback address.
//
// Threads: DownloadPDB and LoadPDB block the calling thread (never an HTTP
// connection thread); Cancel and the getters may be called from any thread
// while they run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/Molecular/MolecularStructure.h"
#include "Online/UrlRequest.h"

namespace Molecular {

class MolecularParser;

class MolecularDownloader {
 public:
  enum State : int32_t {
    IDLE = 0,
    DOWNLOADING = 1,
    PARSING = 2,
    FINISHED = 3,
    FAILED = 4,
    CANCELLED = 5,
  };

  MolecularDownloader();
  ~MolecularDownloader();
  MolecularDownloader(const MolecularDownloader&) = delete;
  MolecularDownloader& operator=(const MolecularDownloader&) = delete;

  // True when the structure was downloaded, parsed and cached. A failure is
  // shown to the user ("Failed to download <id> Response: <status>").
  bool DownloadPDB(const std::string& identifier);
  // Parses a local file and writes its cache file; true on success.
  bool LoadPDB(const std::string& path);
  // Stops the running download or parse; the call then ends FAILED.
  void Cancel();

  int32_t GetState() const { return m_state.load(); }
  int32_t GetDownloadPercentage() const { return m_downloadPercentage.load(); }
  // The current reader's progress, 0 before the first load.
  int32_t GetParsingPercentage();

  // The archive's file-download address, ending in '/'; the file name is
  // appended. False (address unchanged) for anything but an https:// address
  // or an http:// address of 127.0.0.1, ::1 or localhost.
  static bool SetArchiveUrl(const std::string& url);
  static std::string GetArchiveUrl();
  static constexpr const char* kDefaultArchiveUrl = "https://files.rcsb.org/download/";

  // Letters, digits and '_', 1 to 32 characters.
  static bool IsValidIdentifier(const std::string& identifier);

 private:
  struct FetchResult;
  std::shared_ptr<FetchResult> Fetch(const std::string& fileName);
  // Makes the reader of the extension (null for any other, or after a
  // cancel) and enters PARSING.
  MolecularParser* StartParser(const std::string& extension);
  // Writes the structure as "<STEM>.bin" in ProgramData, replacing an older
  // one only once the new one is whole.
  bool WriteCache(const Structure& structure, const std::string& stem);

  WebUtils::UrlRequest m_request;
  std::unique_ptr<MolecularParser> m_parser;
  std::atomic<int32_t> m_state{IDLE};
  std::atomic<int32_t> m_downloadPercentage{0};
  std::mutex m_mutex;  // guards m_parser and m_request
};

}  // namespace Molecular
