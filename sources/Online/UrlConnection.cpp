/*
 * Runs HTTP requests on a pool of worker threads, with libcurl doing the transfers. A request and
 * its response wait in the Service queue until a ConnectionLoop thread takes them, has its own
 * UrlConnection attach them to a curl handle, runs the transfer and then calls the request's
 * callback. The libcurl callbacks share one TransferState per attached request, where they record
 * why they stopped a transfer; DescribeFailure turns that into text. AttachRequest must succeed
 * before RunRequest, and Detach ends the pair. Where both locks are needed, the service's is taken
 * before the connection's.
 */
#include "Online/UrlConnection.h"

#include <cstdlib>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "SBFramework/SBAssert.h"
#include <chrono>

namespace WebUtils {
namespace {

// Milliseconds of a steady clock: activity times, never the wall clock.
uint64_t NowMilliseconds() {
  // The steady clock does not jump when the system time is changed, so differences between two of
  // these values are real elapsed time.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// What the libcurl callbacks of one attached request share with the connection.
struct TransferState {
  std::vector<std::string> headerLines;  // connection thread only
  // Set by CancelRequest from another thread and polled in the callbacks, so a cancel takes effect
  // at the next callback.
  std::atomic<bool> cancel{false};
  // Moved forward by arriving headers and body data; ProgressFunction measures the idle time from
  // it.
  std::atomic<uint64_t> lastActivity{0};
  uint64_t inactivityLimit = 600000;  // milliseconds; 0: none
  // Where WriteFunction puts the body; while it is not valid, a reply with a body is aborted.
  SB::FileHandle sink;
  // Body bytes already written to the sink, which WriteFunction compares with maxBody.
  std::atomic<uint64_t> received{0};
  std::atomic<int> percent{0};
  UrlRequest request;
  UrlRequest::ProgressCallback progress;
  // When set, the transfer is ended as soon as a 2xx reply has told its length, so no complete
  // body is to be expected.
  UrlRequest::SizeCallback size;
  // Lets the callbacks ask libcurl for the status and length of the current reply; their checks
  // are skipped while it is null.
  CURL* handle = nullptr;
  std::atomic<bool> stoppedForSize{false};  // ended on purpose once the size was known
  // Why a callback stopped the transfer, when one did.
  enum Stop : int {
    NONE = 0,
    IDLE = 1,
    ANNOUNCED_TOO_LARGE = 2,
    SENT_TOO_MUCH = 3,
    REDIRECT_REFUSED = 4
  };
  // Needed because libcurl's own code says just that a callback aborted. It stays NONE for a
  // cancel or a size stop, which have flags of their own.
  std::atomic<int> stop{NONE};
  uint64_t maxBody = 0;    // bytes; 0: any
  bool headOnly = false;   // a HEAD request: its Content-Length is not a body
  int64_t announced = -1;  // the Content-Length refused, for the message
  // Taken just before curl_easy_perform, so that DescribeFailure can tell the overall deadline
  // from a connect time-out.
  uint64_t started = 0;    // milliseconds, when the transfer began
  uint64_t deadline = 0;   // milliseconds
  // The origin (scheme://host:port) of a request that carries credentials
  // in its headers: its redirects are followed only within it. Empty: the
  // request carries none.
  std::string secretOrigin;
  std::string refusedOrigin;  // where a refused redirect pointed, for the message

  // Leaves the callbacks, the handle, the body bound and the origin alone. It does blank the sink
  // and put the idle limit back to ten minutes, so both have to be set after a call, not before.
  void Reset() {
    headerLines.clear();
    cancel.store(false);
    stoppedForSize.store(false);
    stop.store(NONE);
    announced = -1;
    received.store(0);
    percent.store(0);
    sink = SB::FileHandle();
    inactivityLimit = 600000;
    lastActivity.store(NowMilliseconds());
  }
};

namespace {

// Header values that may carry credentials never reach the log.
bool IsSecretHeader(const std::string& line) {
  // Lower case, as the name is lowered before it is compared. A name listed here has two effects:
  // its value is hidden in the log, and a request that carries it may be redirected within its own
  // origin only.
  static const char* const kNames[] = {"authorization",       "proxy-authorization",
                                       "cookie",              "set-cookie",
                                       "token-authorization", "x-amz-security-token",
                                       "x-api-key",           "vlg-client-secret"};
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  // Blanks before the colon are dropped too, so "Cookie : a" is still recognised as "cookie".
  std::string name = line.substr(0, colon);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* secret : kNames) {
    if (name == secret) return true;
  }
  return false;
}

// "scheme://host:port" of an absolute URL, or of `relative` resolved against
// `base` when it is given; empty when it does not parse.
std::string OriginOf(const std::string& base, const std::string& relative = std::string()) {
  CURLU* url = curl_url();
  if (!url) return {};
  std::string origin;
  // Setting a second URL on a handle that already holds one makes libcurl resolve it against the
  // first, which is how a relative Location gets its scheme and host.
  bool parsed = curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK;
  if (parsed && !relative.empty())
    parsed = curl_url_set(url, CURLUPART_URL, relative.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL has none. An https address without
  // a port and the same one with :443 therefore give equal origins, while http gives :80 and
  // differs.
  if (parsed && curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = std::string(scheme) + "://" + host + ":" + port;
    // Schemes and host names ignore case, and the origins are compared as plain strings.
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // Reached on failure as well; curl_free accepts the pointers that are still null.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);
  return origin;
}

// The Location of the reply whose headers are held, trimmed; empty without.
std::string LocationOf(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // Shorter than "location:", which has nine characters, so it cannot be the header.
    if (line.size() < 9) continue;
    std::string name = line.substr(0, 9);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name != "location:") continue;
    size_t begin = 9;
    while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    // The first Location wins. HeaderFunction has already trimmed the end of the line.
    return line.substr(begin);
  }
  return {};
}

// libcurl calls this once per header line, including the blank one that closes a reply's headers.
// Returning anything but the byte count aborts the transfer, so the checks below set their reason
// in the state first and then return 0.
size_t HeaderFunction(char* buffer, size_t size, size_t count, void* data) {
  auto* transfer = static_cast<TransferState*>(data);
  const size_t bytes = size * count;
  transfer->lastActivity.store(NowMilliseconds());
  if (transfer->cancel.load()) return 0;
  // Trims whatever sorts below '!', that is blanks, CR, LF and other control characters, from both
  // ends. The closing line "\r\n" becomes empty, which is what marks the end of the headers.
  size_t begin = 0;
  size_t end = bytes;
  while (begin < end && static_cast<unsigned char>(buffer[begin]) < '!') ++begin;
  while (end > begin && static_cast<unsigned char>(buffer[end - 1]) < '!') --end;
  std::string line(buffer + begin, end - begin);
  // A new status line (after a redirect or a 100 Continue): keep only the final reply's headers.
  if (line.rfind("HTTP", 0) == 0) transfer->headerLines.clear();
  // Read before the line is moved into the list, after which its content can no longer be relied
  // on.
  const bool headersEnd = line.empty();
  transfer->headerLines.push_back(std::move(line));
  // Credentials travel in headers libcurl keeps on every hop: a redirect
  // that would take them to another origin (another host, port, or from
  // https to http) ends the request before it is followed.
  if (headersEnd && !transfer->secretOrigin.empty() && transfer->handle) {
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    const std::string location = LocationOf(transfer->headerLines);
    if (status >= 300 && status <= 399 && !location.empty()) {
      // The effective URL is that of the current hop, not of the first request, so a relative
      // Location after an earlier redirect resolves against the right address.
      char* current = nullptr;
      curl_easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &current);
      const std::string target = OriginOf(current ? current : "", location);
      // A target that does not parse gives an empty origin, which also differs and is refused; the
      // raw Location then goes into the message.
      if (target != transfer->secretOrigin) {
        transfer->refusedOrigin = target.empty() ? location : target;
        transfer->stop.store(TransferState::REDIRECT_REFUSED);
        return 0;
      }
    }
  }
  // A body the caller cannot take is refused before any of it arrives. The
  // headers of a redirect that will be followed say nothing of the final body.
  if (headersEnd && transfer->maxBody > 0 && !transfer->headOnly && transfer->handle) {
    long status = 0;
    // Stays -1 when the reply gives no length. Such a reply passes here and is held to the bound
    // by WriteFunction.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // With a bound of 1000, an announced length of 1000 passes and 1001 is refused.
    if ((status < 300 || status > 399) && length >= 0 &&
        static_cast<uint64_t>(length) > transfer->maxBody) {
      transfer->announced = static_cast<int64_t>(length);
      transfer->stop.store(TransferState::ANNOUNCED_TOO_LARGE);
      return 0;
    }
  }
  // A caller that only wants the size learns it at the end of the final
  // reply's headers, before any of the body is fetched.
  if (headersEnd && transfer->size && transfer->handle) {
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status >= 200 && status < 300 && length >= 0) {
      transfer->percent.store(0);
      transfer->size(static_cast<double>(length));
      // Returning 0 makes curl_easy_perform fail, so the request ends in the ERROR state with the
      // failure CANCELLED although the size was delivered. This flag is what tells that case from
      // a real transfer error.
      transfer->stoppedForSize.store(true);
      return 0;
    }
  }
  return bytes;
}

// Receives the body in pieces on the connection thread. A return value other than the byte count
// makes libcurl end the transfer with a write error.
size_t WriteFunction(char* buffer, size_t size, size_t count, void* data) {
  auto* transfer = static_cast<TransferState*>(data);
  const size_t bytes = size * count;
  transfer->lastActivity.store(NowMilliseconds());
  if (transfer->cancel.load() || !transfer->sink.Valid()) return 0;
  // Bodies without a length, or longer than they said, end at the bound.
  if (transfer->maxBody > 0 &&
      bytes > transfer->maxBody - std::min(transfer->maxBody, transfer->received.load())) {
    // The room left is compared with the piece, rather than a sum with the bound, so nothing can
    // overflow. With a bound of 1000 and 900 received, 100 more bytes pass and 101 stop the
    // transfer before any of that piece is written.
    transfer->stop.store(TransferState::SENT_TOO_MUCH);
    return 0;
  }
  // An empty piece is not passed to the sink; a failed write ends the transfer.
  if (bytes > 0 && !transfer->sink.Write(buffer, bytes)) return 0;
  transfer->received.fetch_add(bytes);
  return bytes;
}

// libcurl calls this regularly even when no data moves, which is why the idle limit and a cancel
// during a silent connection are handled here. A non-zero return aborts the transfer.
int ProgressFunction(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<TransferState*>(data);
  if (transfer->cancel.load()) return 1;
  // The total is 0 while the length of the download is unknown; the division below needs it to be
  // something else.
  if (total != 0) {
    const int percent =
        static_cast<int>(std::lround(static_cast<double>(now) * 100.0 / static_cast<double>(total)));
    // Rounded to the nearest whole: 2 of 3 bytes give 67. The progress callback runs on the
    // connection thread and may get the same value many times.
    transfer->percent.store(percent);
    if (transfer->progress) transfer->progress(percent);
    // Stays 0 unless a size is wanted, so the test below fails for ordinary requests.
    long status = 0;
    if (transfer->size && transfer->handle) {
      curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    }
    // The length of an error page is not the size the caller asks for.
    if (transfer->size && status >= 200 && status < 300) {
      transfer->size(static_cast<double>(total));
      transfer->stoppedForSize.store(true);
      return 1;  // the size was all the caller wanted
    }
  } else {
    transfer->percent.store(0);
    if (transfer->progress) transfer->progress(0);
  }
  const uint64_t now_ms = NowMilliseconds();
  const uint64_t last = transfer->lastActivity.load();
  // The times are unsigned: without now_ms > last, a later activity time would wrap to a huge idle
  // time. With a limit of 30000, a gap of 30000 goes on and 30001 stops.
  if (transfer->inactivityLimit != 0 && now_ms > last && now_ms - last > transfer->inactivityLimit) {
    transfer->stop.store(TransferState::IDLE);
    return 1;
  }
  return 0;
}

// Tenths are cut off, not rounded, and left out when zero: 1990 gives "1.9 s" and 2000 gives "2
// s".
std::string Seconds(uint64_t milliseconds) {
  const uint64_t whole = milliseconds / 1000;
  const uint64_t tenths = milliseconds % 1000 / 100;
  return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : std::string()) + " s";
}

}  // namespace

// Goes from the most specific cause to the least: a cancel or size stop, then the reason a
// callback recorded, then libcurl's code. Asking the code first would report our own stops as mere
// write or callback errors.
std::pair<UrlResponse::Failure, std::string> UrlConnection::DescribeFailure(
    int code, const TransferState& transfer) const {
  using Failure = UrlResponse::Failure;
  if (transfer.cancel.load() || transfer.stoppedForSize.load())
    return {Failure::CANCELLED, "cancelled"};
  switch (transfer.stop.load()) {
    case TransferState::IDLE:
      return {Failure::NO_DATA, "no data for " + Seconds(transfer.inactivityLimit)};
    case TransferState::ANNOUNCED_TOO_LARGE:
      return {Failure::TOO_LARGE, "the answer announces " + std::to_string(transfer.announced) +
                                      " bytes, more than the " + std::to_string(transfer.maxBody) +
                                      " expected at most"};
    case TransferState::SENT_TOO_MUCH:
      return {Failure::TOO_LARGE, "the answer runs past the " + std::to_string(transfer.maxBody) +
                                      " bytes expected at most"};
    case TransferState::REDIRECT_REFUSED:
      return {Failure::REDIRECTS, "a redirect to " + transfer.refusedOrigin +
                                      " was not followed: the request carries credentials "
                                      "for " + transfer.secretOrigin + " only"};
    default: break;
  }
  const auto curlCode = static_cast<CURLcode>(code);
  if (curlCode == CURLE_TOO_MANY_REDIRECTS) {
    return {Failure::REDIRECTS,
            "more than " + std::to_string(m_settings.m_maxRedirects) + " redirects"};
  }
  // libcurl has one code for both time-outs, so the elapsed time decides. The 50 ms allow for the
  // timer firing slightly early: with a deadline of 30000, a stop at 29960 still counts as the
  // deadline, while one at 10000 is taken for the connect time-out.
  if (curlCode == CURLE_OPERATION_TIMEDOUT) {
    const uint64_t elapsed = NowMilliseconds() - transfer.started;
    if (elapsed + 50 >= transfer.deadline) {
      return {Failure::DEADLINE, "not complete after " + Seconds(transfer.deadline)};
    }
    return {Failure::NO_DATA,
            "no connection within " + Seconds(1000ull * m_settings.m_connectTimeout)};
  }
  return {Failure::TRANSFER, curl_easy_strerror(curlCode)};
}

// curl_easy_init may return null; AttachRequest then refuses every request.
UrlConnection::UrlConnection(const ConnectionSettings& settings)
    : m_handle(curl_easy_init()), m_settings(settings) {}

UrlConnection::~UrlConnection() {
  if (m_handle) curl_easy_cleanup(m_handle);
}

// Prepares the handle and a fresh TransferState for one request. On true the connection is RUNNING
// and RunRequest has to follow; on false the request and response are already marked ERROR and
// nothing stays attached.
bool UrlConnection::AttachRequest(UrlRequest request, UrlResponsePtr response) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == RUNNING || !m_handle) {
    VLWARNING("Cannot run request, as connection still running");
    if (response) response->SetState(RequestStatus::ERROR);
    request.SetStatus(RequestStatus::ERROR);
    return false;
  }
  m_request = request;
  m_response = response;
  m_transfer = std::make_unique<TransferState>();
  m_transfer->request = request;
  m_transfer->Reset();
  // Has to come before SetupHandle, the step that puts the request onto the handle.
  m_request.AddHeader("User-Agent", m_settings.m_userAgent);
  if (!m_request.SetupHandle(m_handle)) {
    VLWARNING("failed to run request");
    m_state = ERROR;
    m_request.SetStatus(RequestStatus::ERROR);
    if (m_response) m_response->SetState(RequestStatus::ERROR);
    // Comes after the states are set, because it drops m_response.
    Detach();
    return false;
  }
  // Starts the idle clock afresh once the handle is set up. The sink and the limits are filled in
  // below it, since this call clears them.
  m_transfer->Reset();
  m_transfer->sink = m_response->GetSink();
  const int timeout = m_request.GetTimeout();
  // A time-out of -1 takes the connection's setting; 0 and other negative values switch the idle
  // check off.
  m_transfer->inactivityLimit =
      1000ull * (timeout == -1 ? m_settings.m_timeout : static_cast<uint64_t>(std::max(timeout, 0)));
  m_transfer->progress = m_request.GetProgressCallback();
  m_transfer->size = m_request.GetSizeCallback();
  m_transfer->handle = m_handle;
  // The request's own bound goes first. Without one, the setting for bodies in memory or in files
  // applies, and if that is 0 too, the body is unbounded.
  m_transfer->maxBody = m_request.GetMaxBodySize();
  if (m_transfer->maxBody == 0)
    m_transfer->maxBody =
        m_response->BodyInMemory() ? m_settings.m_maxMemoryBody : m_settings.m_maxFileBody;
  m_transfer->headOnly = m_request.GetMethod() == UrlRequest::HEAD;
  for (const std::string& header : m_request.GetHeaders()) {
    if (!IsSecretHeader(header)) continue;
    m_transfer->secretOrigin = OriginOf(m_request.GetUrl());
    // A URL that does not parse has no origin to stay within: no redirect.
    if (m_transfer->secretOrigin.empty()) m_transfer->secretOrigin = "-";
    // One secret header is enough to tie the request to its origin.
    break;
  }
  const int deadline = m_request.GetDeadline();
  if (deadline > 0) {
    m_transfer->deadline = 1000ull * static_cast<uint64_t>(deadline);
  } else if (m_settings.m_deadline > 0) {
    m_transfer->deadline = 1000ull * m_settings.m_deadline;
  } else {
    // With an idle limit of 30 s the whole transfer gets 120 s. The floor of one second keeps the
    // result above 0, which libcurl would take as no time-out at all.
    m_transfer->deadline = 4 * std::max<uint64_t>(m_transfer->inactivityLimit, 1000);
  }

  // Progress calls are off by default in libcurl; without them neither the idle limit nor a cancel
  // on a silent connection would work.
  curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, ProgressFunction);
  curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, m_transfer.get());
  // Keeps libcurl from using signals for time-outs, which must not happen in a process with
  // several threads.
  curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
  m_errorBuffer[0] = '\0';
  curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
  curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, m_settings.m_doRedirect ? 1L : 0L);
  // Only the web's own protocols, on the first request and on every hop.
  curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, static_cast<long>(m_settings.m_maxRedirects));
  // Covers the whole transfer, including redirects and the time to connect.
  curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_transfer->deadline));
  curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, WriteFunction);
  curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, m_transfer.get());
  curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, HeaderFunction);
  curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, m_transfer.get());
  // Tokens and passwords travel on these connections: a transfer whose peer
  // or host could not be checked must not run at all.
  const CURLcode verifyPeer = curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
  const CURLcode verifyHost = curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (verifyPeer != CURLE_OK || verifyHost != CURLE_OK) {
    VLWARNING("Cannot run request: peer and host verification could not be set");
    m_state = ERROR;
    m_request.SetStatus(RequestStatus::ERROR);
    m_response->SetFailure(UrlResponse::Failure::TRANSFER, "peer verification unavailable");
    m_response->SetState(RequestStatus::ERROR);
    Detach();
    return false;
  }
  // A certificate bundle named the way curl's own tools take one: how a
  // private dashboard or a test's server is trusted. Verification stays on.
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle)
    curl_easy_setopt(m_handle, CURLOPT_CAINFO, bundle);
  // With decoding on, WriteFunction sees the decoded bytes, so its bound applies to the decoded
  // size, whereas the Content-Length checked in HeaderFunction is that of the encoded body.
  curl_easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING,
                   m_settings.m_enableCompression ? "" : static_cast<const char*>(nullptr));
  curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_settings.m_connectTimeout));

  m_request.SetStatus(RequestStatus::RUNNING);
  m_response->SetState(RequestStatus::RUNNING);
  // From here CancelRequest works, even before RunRequest has started: the flag is then found by
  // the first callback.
  m_state = RUNNING;
  return true;
}

// Blocks the calling thread for the whole transfer, and the libcurl callbacks run inside it. Does
// nothing when no request is attached.
void UrlConnection::RunRequest() {
  TransferState* transfer = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_transfer || !m_response) return;
    // The plain pointer stays valid without the lock because Detach, at the end of this function,
    // is what frees the state; CancelRequest merely sets a flag in it.
    transfer = m_transfer.get();
  }
  // No lock during the transfer, so that CancelRequest can flag it.
  transfer->started = NowMilliseconds();
  const CURLcode code = curl_easy_perform(m_handle);

  std::lock_guard<std::mutex> lock(m_mutex);
  // A cancel that came after libcurl finished still ends the request as cancelled.
  if (code != CURLE_OK || transfer->cancel.load()) {
    const auto [failure, text] = DescribeFailure(code, *transfer);
    m_response->SetFailure(failure, text);
    m_request.SetStatus(RequestStatus::ERROR);
    m_response->SetState(RequestStatus::ERROR);
    if (code != CURLE_OK) {
      VLWARNING("Request ended with error : [%d] %s", static_cast<int>(code), text.c_str());
    }
    switch (code) {
      case CURLE_UNSUPPORTED_PROTOCOL: m_lastError = UNSUPPORTED_PROTOCOL; break;
      case CURLE_URL_MALFORMAT: m_lastError = URL_MALFORMAT; break;
      case CURLE_COULDNT_RESOLVE_HOST: m_lastError = COULDNT_RESOLVE_HOST; break;
      case CURLE_COULDNT_CONNECT: m_lastError = COULDNT_CONNECT; break;
      case CURLE_OPERATION_TIMEDOUT: m_lastError = TIMEOUT; break;
      case CURLE_SSL_CONNECT_ERROR: m_lastError = SSL_CONNECT_ERROR; break;
      case CURLE_ABORTED_BY_CALLBACK: m_lastError = CONNECTION_CANCELLED; break;
      case CURLE_TOO_MANY_REDIRECTS: m_lastError = TOO_MANY_REDIRECTS; break;
      // Reached when the transfer completed but a cancel had been flagged.
      case CURLE_OK: m_lastError = CONNECTION_CANCELLED; break;
      default: break;
    }
    // A size stop from HeaderFunction ends with libcurl's write error, which the switch does not
    // map.
    if (transfer->stoppedForSize.load()) m_lastError = CONNECTION_CANCELLED;
    m_state = ERROR;
  } else {
    long status = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    m_response->SetStatusCode(static_cast<int>(status));
    for (const std::string& line : transfer->headerLines) {
      const size_t colon = line.find(':');
      // Skips the status line, such as "HTTP/1.1 200 OK", and the blank line that ended the
      // headers.
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      while (!name.empty() && (static_cast<unsigned char>(name.back()) <= ' ' || name.back() == ':')) {
        name.pop_back();
      }
      size_t start = colon + 1;
      while (start < line.size() &&
             (line[start] == ':' || static_cast<unsigned char>(line[start]) <= ' ')) {
        ++start;
      }
      // A header without a value is not passed on.
      if (start >= line.size()) continue;
      m_response->SetHeader(name, line.substr(start));
    }
    // Tells about the transport, not the reply: a 404 leaves SUCCESS here and the connection IDLE,
    // while the request and response become ERROR.
    m_lastError = SUCCESS;
    // A redirect that was not followed, say a 302 with redirects switched off, counts as finished.
    if (status < 400) {
      m_request.SetStatus(RequestStatus::FINISHED);
      m_response->SetState(RequestStatus::FINISHED);
    } else {
      m_request.SetStatus(RequestStatus::ERROR);
      m_response->SetState(RequestStatus::ERROR);
      if (m_settings.m_verbose) {
        VLWARNING("Server returned error: [%ld]", status);
        for (const std::string& line : transfer->headerLines) {
          if (IsSecretHeader(line)) {
            Print(LOG_INFO, "%s", (line.substr(0, line.find(':')) + ": [hidden]").c_str());
          } else {
            Print(LOG_INFO, "%s", line.c_str());
          }
        }
      }
    }
    m_state = IDLE;
  }
  // Still under the lock. GetResponse returns null from here on, so whoever needs the response has
  // to hold a pointer of their own, as ConnectionLoop does in its bond.
  Detach();
}

// Just flags the transfer and returns without waiting for it. The response becomes ERROR later,
// when RunRequest sees the flag. False when nothing is running, so a second cancel returns false.
bool UrlConnection::CancelRequest() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state != RUNNING || !m_transfer) return false;
  m_transfer->cancel.store(true);
  m_request.SetStatus(RequestStatus::ERROR);
  m_state = ERROR;
  return true;
}

// The caller holds m_mutex, which is not recursive, so it is not locked here.
void UrlConnection::Detach() {
  m_request = UrlRequest();
  m_response.reset();
  m_transfer.reset();
  if (m_handle) {
    // The handle outlives the transfer state its callbacks pointed at.
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  }
}

UrlConnection::State UrlConnection::GetState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

UrlConnection::ErrorType UrlConnection::GetLastError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastError;
}

UrlResponsePtr UrlConnection::GetResponse() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Null unless a request is attached.
  return m_response;
}

bool UrlConnection::HasUrlRequestAttached(const UrlRequest& request) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_transfer && m_request == request;
}

int UrlConnection::GetProgress() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Falls back to 0 once the request is detached, so a finished transfer does not keep showing
  // 100.
  return m_transfer ? m_transfer->percent.load() : 0;
}

uint64_t UrlConnection::GetReceivedDataSize() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_transfer ? m_transfer->received.load() : 0;
}

// ---- Service ----

Service::Service() = default;

Service::~Service() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    for (const UrlConnectionPtr& connection : m_connections) connection->CancelRequest();
    // Set under the lock: otherwise a thread that had just tested the condition in WaitForRequest
    // could miss the wake-up and sleep on, and the join would hang.
    m_stop.store(true);
  }
  m_condition.notify_all();
  // Joined without the lock, because the threads need it to finish their last round.
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  m_connections.clear();
}

Service& Service::GetInstance() {
  // Created on first use, which C++ makes thread-safe, and destroyed at program exit, where the
  // destructor joins the threads.
  static Service service;
  return service;
}

void Service::Init(int count, const ConnectionSettings& settings) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A second call changes nothing, so the count and settings of the first one stay in force.
  if (!m_threads.empty()) {
    VLWARNING("The HTTP service is already running with %d connections", m_connectionCount);
    return;
  }
  m_stop.store(false);
  m_connectionCount = count;
  // The connections are all in place before the first thread starts: ConnectionLoop reads its
  // entry without the lock, and a growing vector could move under it.
  for (int i = 0; i < count; ++i) m_connections.push_back(std::make_shared<UrlConnection>(settings));
  for (int i = 0; i < count; ++i) m_threads.emplace_back(&Service::ConnectionLoop, this, i);
}

// Returns at once with a response that is filled in later. Until a thread has been started by
// Init, the request simply stays in the queue.
UrlResponsePtr Service::AddRequest(const UrlRequest& request, SB::FileHandle target,
                                   CustomPayloadPtr payload) {
  auto response = std::make_shared<UrlResponse>(target.Valid() ? target : SB::FileHandle());
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back({request, response, std::move(payload)});
  }
  m_condition.notify_one();
  return response;
}

// Handles a request that is still queued as well as one being transferred. The service lock is
// held while the connection's is taken; code that holds a connection's lock must not call into the
// service, or the two could deadlock.
void Service::Cancel(UrlRequest& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto queued = std::find_if(m_queue.begin(), m_queue.end(),
                                   [&](const ResponceRequestBond& b) { return b.request == request; });
  if (queued != m_queue.end()) m_queue.erase(queued);
  for (const UrlConnectionPtr& connection : m_connections) {
    if (connection->HasUrlRequestAttached(request)) {
      connection->CancelRequest();
      break;
    }
  }
}

void Service::CancelAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.clear();
  for (const UrlConnectionPtr& connection : m_connections) connection->CancelRequest();
}

bool Service::Finished() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // m_inFlight covers a request that has left the queue but is not RUNNING yet, and one whose
  // callback is still at work.
  if (!m_queue.empty() || m_inFlight != 0) return false;
  for (const UrlConnectionPtr& connection : m_connections) {
    if (connection->GetState() == UrlConnection::RUNNING) return false;
  }
  return true;
}

UrlRequest Service::NewRequest() {
  UrlRequest request;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The token is the one set at this moment; a later SetToken affects new requests only. As this
  // header counts as secret, AttachRequest ties such a request's redirects to its origin.
  request.AddHeader("token-authorization", m_token);
  return request;
}

void Service::SetToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_token = token;
}

// Runs on a connection thread with no lock held, after failures as well as successes, so a
// callback may queue further requests. It holds up that connection until it returns.
void Service::OnRequestFinished(ResponceRequestBond& bond) {
  // Flushed first, so that the callback finds the complete data in the target.
  if (bond.response) bond.response->GetSink().Flush();
  const UrlRequest::Callback callback = bond.request.GetCallback();
  if (callback) callback(bond.response);
}

// Blocks until the callback has run, or until the limit has passed, in which case the request is
// cancelled and null returned; a limit of 0 or less waits without end. A response that is not null
// may still be a failed one. Replaces the request's own callback. On a connection thread it would
// block the very thread that may have to serve it.
UrlResponsePtr Service::SendAndWait(UrlRequest& request, SB::FileHandle target,
                                    std::chrono::milliseconds limit) {
  // Shared with the callback, which may run after a timed-out caller is gone.
  struct Completion {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  auto completion = std::make_shared<Completion>();
  // Set before the request is queued, because a thread may take and finish it before AddRequest
  // returns. The callback holds the shared pointer by value, which keeps the mutex alive after a
  // time-out.
  request.SetCallback([completion](UrlResponsePtr) {
    std::lock_guard<std::mutex> lock(completion->mutex);
    completion->done = true;
    completion->ended.notify_all();
  });
  const UrlResponsePtr response = AddRequest(request, std::move(target));
  std::unique_lock<std::mutex> lock(completion->mutex);
  if (limit.count() <= 0) {
    // The condition is tested before sleeping, so a request that finished before this point is not
    // waited for.
    completion->ended.wait(lock, [&] { return completion->done; });
    return response;
  }
  if (!completion->ended.wait_for(lock, limit, [&] { return completion->done; })) {
    // Frees the callback to finish while Cancel takes the service's and the connection's locks.
    lock.unlock();
    Cancel(request);
    return nullptr;
  }
  return response;
}

void Service::StartProcessWide() {
  Service& service = GetInstance();
  {
    std::lock_guard<std::mutex> lock(service.m_mutex);
    // The lock ends with this block because Init takes the same one. If two callers both get past
    // this test, the second Init finds threads running and just logs a warning.
    if (!service.m_threads.empty()) return;
  }
  ConnectionSettings settings;
  settings.m_dumpRequest = false;
  settings.m_verbose = false;
  service.Init(3, settings);
}

// Sleeps until there is work or the service stops. Stopping goes first, so false means no request
// was taken and m_inFlight was not raised.
bool Service::WaitForRequest(ResponceRequestBond& bond) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condition.wait(lock, [&] { return m_stop.load() || !m_queue.empty(); });
  if (m_stop.load()) return false;
  bond = std::move(m_queue.front());
  m_queue.pop_front();
  ++m_inFlight;  // taken off the queue but not yet running: not Finished
  return true;
}

namespace {
// Set on the service's own threads, where a caller that waits for a request
// would wait for itself.
thread_local bool t_connectionThread = false;
}  // namespace

bool Service::IsConnectionThread() { return t_connectionThread; }

// One thread per connection, so a UrlConnection is attached and run by a single thread, and other
// threads merely cancel or query it.
void Service::ConnectionLoop(size_t index) {
  t_connectionThread = true;
  const UrlConnectionPtr connection = m_connections[index];
  while (!m_stop.load()) {
    ResponceRequestBond bond;
    if (!WaitForRequest(bond)) return;
    if (!m_stop.load() && connection->AttachRequest(bond.request, bond.response)) {
      connection->RunRequest();
    }
    // Also reached when attaching failed, so that a caller in SendAndWait is woken in that case
    // too.
    OnRequestFinished(bond);
    // Lets go of the response and the callback before the request stops counting as in flight.
    bond = ResponceRequestBond();
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_inFlight;
  }
}

// Percent-encodes byte by byte, so "a b/c" becomes "a%20b%2Fc". Must be used on single parts of an
// address, since "/", "?", "&" and ":" are encoded too, whereas "+" stays as it is. The result is
// true for every input.
bool UrlEncode(const std::string& input, std::string& output) {
  static const char kHex[] = "0123456789ABCDEF";
  output.clear();
  // The worst case, in which each byte becomes three characters.
  output.reserve(input.size() * 3);
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    // isalnum depends on the locale and may accept bytes from 0x80 up; these have to be encoded.
    if (std::isalnum(byte) && byte < 0x80) {
      output += c;
    } else if (std::strchr("$-_.+!*'(),", c) && c != '\0') {
      output += c;
    } else {
      output += '%';
      // High half first: the byte 0x2F gives "2" and then "F".
      output += kHex[byte >> 4];
      output += kHex[byte & 0x0F];
    }
  }
  return true;
}

}  // namespace WebUtils
