/*
 * Fetches a structure file over the network or takes one from disk, parses it and stores the
 * result as a binary cache. DownloadPDB asks for the ".pdb" file and, on a 404, for the ".cif"
 * one, then parses a partial copy that gets its final name only if it holds atoms. LoadPDB begins
 * at the parsing step. Fetch waits by polling a result it shares with the network callback.
 * m_state carries both progress and cancellation, while m_mutex guards the current request and
 * parser.
 */
#include "Foundation/Molecular/MolecularDownloader.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <system_error>
#include <thread>

#include "Foundation/Molecular/MMCIFStructureParser.h"
#include "Foundation/Molecular/PDBTextParser.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace Molecular {
namespace {

namespace fs = std::filesystem;

// The largest structure files of the archive are a few hundred megabytes;
// an answer beyond this is not a structure.
constexpr uint64_t kDownloaderMaxBody = uint64_t(1) << 30;

std::mutex& DownloaderUrlMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a reference to shared text, so callers hold DownloaderUrlMutex for as long as they use
// it.
std::string& DownloaderUrl() {
  static std::string url = MolecularDownloader::kDefaultArchiveUrl;
  return url;
}

// Reduces the URL to its bare host: after the scheme, "localhost:8080/files/" becomes
// "localhost:8080" and then "localhost", which is accepted.
bool DownloaderIsLoopbackHttp(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string host = url.substr(scheme.size());
  host = host.substr(0, host.find('/'));
  // Text before '@' is user information and the real host follows it. Without this test
  // "localhost:1@other" would be cut down to "localhost" and pass.
  if (host.find('@') != std::string::npos) return false;
  // A bracketed IPv6 host contains colons itself, so it is matched before the cut at the first
  // ':'.
  if (host.compare(0, 5, "[::1]") == 0) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

// A name beside the target that no other writer uses.
fs::path DownloaderPartialPath(const fs::path& target) {
  static std::atomic<uint64_t> counter{0};
  // The process id separates programs and the counter separates calls within one. Staying in the
  // target's folder keeps the later rename within one file system.
  return target.parent_path() / ("." + target.filename().string() + ".partial-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// Writes the bytes to a partial file beside `target`; its path, or empty when
// the folder or the file could not be written (nothing is left then).
fs::path DownloaderWritePartial(const fs::path& target, const char* data, size_t size) {
  std::error_code error;
  // The error is not examined, because a folder that could not be made shows up when the file is
  // opened.
  fs::create_directories(target.parent_path(), error);
  const fs::path partial = DownloaderPartialPath(target);
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (out) out.write(data, static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a full disk may show only now; the stream is therefore tested
    // after close and not after write.
    out.close();
    if (out) return partial;
  }
  fs::remove(partial, error);
  return {};
}

// The rename replaces an older target in one step, so readers find either the old file or the
// complete new one. If it fails, the partial file is removed.
bool DownloaderPublish(const fs::path& partial, const fs::path& target) {
  std::error_code error;
  fs::rename(partial, target, error);
  if (!error) return true;
  fs::remove(partial, error);
  return false;
}

// Where the file layer keeps a name at a location (below the product folder).
fs::path DownloaderLocationPath(const std::string& name, SB::Location::Type type) {
  return fs::path(SB::FileSystem::GetAbsolutePath(name, type).string());
}

size_t DownloaderAtomCount(const Structure& structure) {
  size_t atoms = 0;
  for (const Chain& chain : structure.chains) atoms += chain.atoms.size();
  return atoms;
}

}  // namespace

// Held by shared_ptr in both Fetch and the callback, so a late answer still has somewhere to go.
// `waiting` turns false only after the other fields are set, and a status of 0 means no response
// came.
struct MolecularDownloader::FetchResult {
  std::atomic<bool> waiting{true};
  std::mutex mutex;
  int status = 0;
  WebUtils::UrlResponsePtr response;
};

MolecularDownloader::MolecularDownloader() = default;

MolecularDownloader::~MolecularDownloader() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_request.GetStatus() == WebUtils::RequestStatus::RUNNING) {
    WebUtils::Service::GetInstance().Cancel(m_request);
  }
}

// Accepts https with something after the 8 characters of the scheme, or plain http to this
// machine. Fetch appends the file name directly, so the URL must already end in its separator.
bool MolecularDownloader::SetArchiveUrl(const std::string& url) {
  const bool https = url.compare(0, 8, "https://") == 0 && url.size() > 8;
  if (!https && !DownloaderIsLoopbackHttp(url)) return false;
  std::lock_guard<std::mutex> lock(DownloaderUrlMutex());
  DownloaderUrl() = url;
  return true;
}

std::string MolecularDownloader::GetArchiveUrl() {
  std::lock_guard<std::mutex> lock(DownloaderUrlMutex());
  return DownloaderUrl();
}

// The identifier becomes part of a URL and of file names. This character set keeps out '/', '.'
// and '%', and the explicit ranges do not depend on the locale.
bool MolecularDownloader::IsValidIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.size() > 32) return false;
  for (char c : identifier) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

int32_t MolecularDownloader::GetParsingPercentage() {
  // StartParser may replace the parser from another thread; the lock keeps it alive between the
  // test and the read.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_parser ? m_parser->m_progress.load() : 0;
}

// Fetch and StartParser test for CANCELLED under the same mutex before they start work. A cancel
// therefore either stops them beforehand or finds the request or parser to stop.
void MolecularDownloader::Cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int32_t state = m_state.load();
  if (state == DOWNLOADING) WebUtils::Service::GetInstance().Cancel(m_request);
  if (state == PARSING && m_parser) m_parser->Cancel();
  m_state = CANCELLED;
}

std::shared_ptr<MolecularDownloader::FetchResult> MolecularDownloader::Fetch(
    const std::string& fileName) {
  auto result = std::make_shared<FetchResult>();
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(GetArchiveUrl() + fileName);
  request.SetMaxBodySize(kDownloaderMaxBody);
  // The callback may run after this call has returned (a cancel): it only
  // touches what it shares with it.
  request.SetCallback([result](WebUtils::UrlResponsePtr response) {
    std::lock_guard<std::mutex> lock(result->mutex);
    result->status = response ? response->GetStatusCode() : 0;
    result->response = std::move(response);
    result->waiting = false;
  });
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns with `waiting` still true, which DownloadPDB takes as cancelled. Without the test,
    // the state would be overwritten and the cancel lost.
    if (m_state.load() == CANCELLED) return result;
    m_request = request;
    m_state = DOWNLOADING;
    WebUtils::Service::GetInstance().AddRequest(request);
  }
  // Wakes every 100 ms, so an answer or a cancel may be noticed that much later.
  while (result->waiting.load() && m_state.load() != CANCELLED) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return result;
}

// The returned pointer belongs to m_parser and dies at the next call. Null means a cancel or an
// extension that is not in the list; the comparison respects case.
MolecularParser* MolecularDownloader::StartParser(const std::string& extension) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_parser.reset();
  if (m_state.load() == CANCELLED) return nullptr;
  m_state = PARSING;
  if (extension == ".pdb" || extension == ".ent" || extension == ".brk") {
    m_parser = std::make_unique<PDBTextParser>();
  } else if (extension == ".cif") {
    m_parser = std::make_unique<MMCIFStructureParser>();
  }
  return m_parser.get();
}

bool MolecularDownloader::WriteCache(const Structure& structure, const std::string& stem) {
  std::string upper = stem;
  const std::locale locale;
  // "1abc" is stored as "1ABC.bin", so names that differ only in case share one cache file.
  for (char& c : upper) c = std::toupper(c, locale);
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  SBSerialisation::WriteStructure(handle, structure);
  const fs::path target = DownloaderLocationPath(upper + ".bin", SB::Location::ProgramData);
  // The structure is serialised in memory first, so the file on disk is written in one go and
  // published by rename.
  const fs::path partial =
      DownloaderWritePartial(target, handle.GetPointerConst(), handle.GetSize());
  if (partial.empty() || !DownloaderPublish(partial, target)) {
    NotificationMessage(
        "%s", ("Could not write the structure cache \"" + target.string() + "\"").c_str());
    return false;
  }
  return true;
}

bool MolecularDownloader::LoadPDB(const std::string& path) {
  m_state = PARSING;
  const fs::path p(path);
  MolecularParser* parser = StartParser(p.extension().string());
  Structure* structure = parser ? parser->Parse(path) : nullptr;
  // The order matters: null is ruled out before the structure is used, and a cancel is seen before
  // the cache is written. A cancelled load also ends as FAILED.
  if (!structure || m_state.load() == CANCELLED || !WriteCache(*structure, p.stem().string())) {
    m_state = FAILED;
    return false;
  }
  m_state = FINISHED;
  return true;
}

bool MolecularDownloader::DownloadPDB(const std::string& identifier) {
  // Clears the outcome of an earlier run; a leftover CANCELLED would make Fetch return at once.
  if (m_state.load() != IDLE) {
    m_state = IDLE;
    m_downloadPercentage = 0;
  }
  if (!IsValidIdentifier(identifier)) {
    m_state = FAILED;
    NotificationMessage("%s", ("Failed to download \"" + identifier +
                               "\": a structure identifier is 1 to 32 letters, digits or '_'")
                                  .c_str());
    return false;
  }
  // Fetch blocks its thread until the callback has run, so a thread that serves connections is
  // turned away.
  if (WebUtils::Service::IsConnectionThread()) {
    m_state = FAILED;
    NotificationMessage("Failed to download %s: called on a connection thread", identifier.c_str());
    return false;
  }
  WebUtils::Service::StartProcessWide();

  std::string fileName = identifier + ".pdb";
  std::shared_ptr<FetchResult> result = Fetch(fileName);
  // Captures `result` by reference, so after the second Fetch it reads the new answer. It locks
  // the result's mutex itself and must not be called where that mutex is already held.
  auto status = [&] {
    std::lock_guard<std::mutex> lock(result->mutex);
    return result->status;
  };
  // Only 404 leads to the second format; another status, such as 500, goes straight to the failure
  // message.
  if (status() == 404 && m_state.load() != CANCELLED) {
    fileName = identifier + ".cif";
    result = Fetch(fileName);
  }

  std::string problem;
  {
    std::lock_guard<std::mutex> lock(result->mutex);
    const char* data = nullptr;
    size_t size = 0;
    if (m_state.load() == CANCELLED || result->waiting.load()) {
      problem = "cancelled";
    } else if (result->status != 200) {
      // No reason is added here because the message at the end already shows the status number.
      problem.clear();
    } else if (!result->response || !result->response->IsFinished()) {
      problem = result->response && !result->response->GetFailureText().empty()
                    ? result->response->GetFailureText()
                    : "the answer was cut short";
    } else {
      result->response->GetResponseData(data, size);
      if (size == 0) problem = "the answer is empty";
    }
    if (problem.empty() && result->status == 200 && data && size > 0) {
      m_downloadPercentage = 100;
      const fs::path target = DownloaderLocationPath(fileName, SB::Location::Documents);
      const fs::path partial = DownloaderWritePartial(target, data, size);
      // Lets go of the answer before parsing, so a large body need not stay in memory beside the
      // structure. `data` must not be used after this.
      result->response.reset();
      if (partial.empty()) {
        m_state = FAILED;
        NotificationMessage("%s", ("Failed to download " + identifier + ": could not write \"" +
                                   target.string() + "\"")
                                      .c_str());
        return false;
      }
      // The extension comes from the target, because the partial name ends in a process id and a
      // counter and would match no parser.
      MolecularParser* parser = StartParser(target.extension().string());
      Structure* structure = parser ? parser->Parse(partial.string()) : nullptr;
      bool ok = structure && m_state.load() != CANCELLED;
      if (ok && DownloaderAtomCount(*structure) == 0) {
        ok = false;
        NotificationMessage(
            "%s",
            ("Failed to download " + identifier + ": \"" + fileName + "\" holds no atoms").c_str());
      }
      if (!ok) {
        std::error_code error;
        fs::remove(partial, error);
        m_state = FAILED;
        return false;
      }
      // The file is published before the cache is written, so if only the cache fails, the
      // download stays in place although the call returns false.
      if (!DownloaderPublish(partial, target) || !WriteCache(*structure, identifier)) {
        m_state = FAILED;
        return false;
      }
      m_state = FINISHED;
      return true;
    }
  }
  m_state = FAILED;
  // The block above has released the result's mutex, so status() can lock it again. A 500 for
  // "1abc" reads "Failed to download 1abc Response: 500", and a cancel adds no reason.
  std::string text = "Failed to download " + identifier + " Response: " + std::to_string(status());
  if (!problem.empty() && problem != "cancelled") text += " (" + problem + ")";
  NotificationMessage("%s", text.c_str());
  return false;
}

}  // namespace Molecular
