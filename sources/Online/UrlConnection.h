// The HTTP request layer: connections that run requests with libcurl, and the
// service whose connection threads take queued requests in order.
//
// Callers queue a UrlRequest on a Service and get its UrlResponse at once; a
// connection thread runs the transfer and then calls the request's completion
// callback on that thread. Transfer and HTTP errors never throw: the
// response's state and status code say what happened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Online/CurlInstance.h"
#include "Online/UrlRequest.h"

namespace WebUtils {

struct ConnectionSettings {
  explicit ConnectionSettings(uint32_t connectTimeout = 5, uint32_t timeout = 20,
                              bool dumpRequest = true, bool enableCompression = true,
                              uint32_t maxConnections = 1, bool doRedirect = true,
                              std::string userAgent = "Velmora", bool verbose = true)
      : m_timeout(timeout),
        m_doRedirect(doRedirect),
        m_connectTimeout(connectTimeout),
        m_maxConnections(maxConnections),
        m_userAgent(std::move(userAgent)),
        m_enableCompression(enableCompression),
        m_dumpRequest(dumpRequest),
        m_verbose(verbose) {}

  uint32_t m_timeout;         // seconds without data before a transfer is abandoned
  bool m_doRedirect;          // follow HTTP redirects
  uint32_t m_connectTimeout;  // seconds to establish the connection
  uint32_t m_maxConnections;  // carried, not used
  std::string m_userAgent;
  bool m_enableCompression;  // ask for every encoding libcurl decodes
  bool m_dumpRequest;        // carried, not used: requests are never dumped
  bool m_verbose;            // log failed replies (without credentials)
  // Redirects followed before a transfer fails: a server that redirects to
  // itself must not keep a connection busy for ever.
  uint32_t m_maxRedirects = 5;
  // Seconds a whole transfer may take, used when the request sets none; 0:
  // four times its inactivity limit. A server sending a byte now and then
  // never trips the inactivity limit.
  uint32_t m_deadline = 0;
  // The largest answer taken when the request names no size of its own: one
  // kept in memory, and one written to a file. Beyond it the transfer fails
  // as too large, so that a server that never stops cannot fill the memory
  // or the disk.
  uint64_t m_maxMemoryBody = uint64_t(64) << 20;
  uint64_t m_maxFileBody = uint64_t(4) << 30;
};

struct TransferState;

// One libcurl easy handle, running one request at a time on its owner's
// thread. CancelRequest may come from any thread.
class UrlConnection {
 public:
  enum State : int32_t { ERROR = 0, IDLE = 1, RUNNING = 2 };
  enum ErrorType : int32_t {
    SUCCESS = 0,
    UNSUPPORTED_PROTOCOL = 1,
    URL_MALFORMAT = 2,
    TOO_MANY_REDIRECTS = 3,
    COULDNT_RESOLVE_HOST = 4,
    COULDNT_CONNECT = 5,
    TIMEOUT = 6,
    SSL_CONNECT_ERROR = 7,
    CONNECTION_CANCELLED = 8,
  };

  explicit UrlConnection(const ConnectionSettings& settings = ConnectionSettings());
  ~UrlConnection();
  UrlConnection(const UrlConnection&) = delete;
  UrlConnection& operator=(const UrlConnection&) = delete;

  // False (request and response in ERROR) while another transfer runs or when
  // the request is not READY.
  bool AttachRequest(UrlRequest request, UrlResponsePtr response);
  // Runs the attached transfer on the calling thread, then detaches it.
  void RunRequest();
  // True when a transfer was running and has been flagged to stop.
  bool CancelRequest();

  State GetState() const;
  ErrorType GetLastError() const;
  UrlResponsePtr GetResponse() const;
  bool HasUrlRequestAttached(const UrlRequest& request) const;
  int GetProgress() const;
  uint64_t GetReceivedDataSize() const;

 private:
  void Detach();
  // What a failed transfer's libcurl code and callbacks say, for the response.
  std::pair<UrlResponse::Failure, std::string> DescribeFailure(int code,
                                                               const TransferState& transfer) const;

  mutable std::mutex m_mutex;  // guards attach, cancel and the fields below
  State m_state = ERROR;
  UrlRequest m_request;
  UrlResponsePtr m_response;
  CURL* m_handle = nullptr;
  ConnectionSettings m_settings;
  ErrorType m_lastError = SUCCESS;
  std::unique_ptr<TransferState> m_transfer;
  char m_errorBuffer[256] = {};
};
using UrlConnectionPtr = std::shared_ptr<UrlConnection>;

class Service {
 public:
  // A caller's object that travels with a queued request and is released
  // once the request has been handled.
  class CustomPayload {
   public:
    virtual ~CustomPayload() = default;
  };
  using CustomPayloadPtr = std::shared_ptr<CustomPayload>;

  struct ResponceRequestBond {
    UrlRequest request;
    UrlResponsePtr response;
    CustomPayloadPtr payload;
  };

  Service();
  // Empties the queue, cancels running transfers and joins the threads.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The process-wide service; it has no connections until Init.
  static Service& GetInstance();

  // Starts `count` connections, each with its own thread. A second call is
  // refused with a warning.
  void Init(int count, const ConnectionSettings& settings = ConnectionSettings());
  // Queues the request; the body goes into `target` when it holds a valid file.
  UrlResponsePtr AddRequest(const UrlRequest& request, SB::FileHandle target = SB::FileHandle(),
                            CustomPayloadPtr payload = nullptr);
  // A queued request is dropped without its callback; a running one is stopped.
  void Cancel(UrlRequest& request);
  void CancelAll();
  // True when nothing is queued or running.
  bool Finished();
  // A request carrying the header "token-authorization" with the stored token.
  UrlRequest NewRequest();
  void SetToken(const std::string& token);
  // Flushes the body and calls the completion callback.
  static void OnRequestFinished(ResponceRequestBond& bond);

  // Queues the request and blocks until it has ended (its completion callback
  // is replaced). With a limit, a request not ended by then is cancelled and
  // the answer is null.
  UrlResponsePtr SendAndWait(UrlRequest& request, SB::FileHandle target = SB::FileHandle(),
                             std::chrono::milliseconds limit = std::chrono::milliseconds(0));

  // Starts the process-wide service as the engine does: three connections,
  // requests never dumped and failed replies not logged (either could show
  // credentials). Does nothing when it is running already.
  static void StartProcessWide();

  int GetConnectionCount() const { return m_connectionCount; }
  // True on a connection thread of any service (a blocking call there could
  // never end).
  static bool IsConnectionThread();

 private:
  void ConnectionLoop(size_t index);
  bool WaitForRequest(ResponceRequestBond& bond);

  std::atomic<bool> m_stop{true};
  std::vector<std::thread> m_threads;
  std::vector<UrlConnectionPtr> m_connections;
  std::list<ResponceRequestBond> m_queue;
  std::mutex m_mutex;  // guards m_queue, m_token
  std::condition_variable m_condition;
  int m_connectionCount = 0;
  int m_inFlight = 0;  // requests taken by a connection thread and not yet handled (m_mutex)
  std::string m_token;
  CurlInstance m_curl;
};

// Each segment followed by "/", as given (no encoding).
inline void AppendUrlSegments(std::string&) {}
template <typename First, typename... Rest>
void AppendUrlSegments(std::string& url, const First& first, const Rest&... rest) {
  url += first;
  url += '/';
  AppendUrlSegments(url, rest...);
}
template <typename... Segments>
std::string JoinUrl(const Segments&... segments) {
  std::string url;
  AppendUrlSegments(url, segments...);
  return url;
}

// Letters, digits and "$-_.+!*'()," stay; every other byte becomes %XX.
bool UrlEncode(const std::string& input, std::string& output);

}  // namespace WebUtils
