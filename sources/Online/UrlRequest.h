// One HTTP request and its response, as queued on a WebUtils::Service.
//
// UrlRequest is a value handle: copies share one request, and two handles are
// the same request when they share it. Its fields change only while it is not
// running (setters on a running request change nothing and warn). Its status,
// and a response's state, are atomic and may be polled from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

// libcurl's easy handle type, declared as libcurl does, so that this header
// need not include curl.h.
typedef void CURL;
struct curl_slist;

namespace WebUtils {

enum class RequestStatus : int32_t { ERROR = 0, READY = 1, RUNNING = 2, FINISHED = 3 };

class UrlResponse;
using UrlResponsePtr = std::shared_ptr<UrlResponse>;

// What a request's URL looks like in the log: without user information and
// without the query, which may hold credentials or signatures.
std::string UrlForLog(const std::string& url);

class UrlRequest {
 public:
  enum Method : int32_t { NONE = 0, GET = 1, POST = 2, DELETE = 3, PATCH = 4, HEAD = 5 };

  using Callback = std::function<void(UrlResponsePtr)>;
  using ProgressCallback = std::function<void(int)>;
  using SizeCallback = std::function<void(double)>;

  UrlRequest();

  // Also puts the status back to READY, so that a finished request can be sent again.
  void SetUrl(const std::string& url);
  void SetPort(uint32_t port);
  void SetMethod(int method);
  // The body of POST and PATCH, the query of GET.
  void SetData(const std::string& data);
  // Appends "key=value" (after "&" when there is data already), both as given.
  void AddParameter(const std::string& key, const std::string& value);
  void ClearData();
  void AddHeader(const std::string& name, const std::string& value);
  void ClearHeaders();
  // Inactivity limit in seconds; -1 takes the connection's.
  void SetTimeout(int seconds);
  int GetTimeout() const;
  // Limit in seconds on the whole transfer, however steadily data arrives;
  // -1 takes the connection's.
  void SetDeadline(int seconds);
  int GetDeadline() const;
  // The largest body the caller accepts, in bytes (0: any). A reply that
  // announces more is refused at its headers, and a transfer that passes it
  // is stopped, so no answer is held beyond it.
  void SetMaxBodySize(uint64_t bytes);
  uint64_t GetMaxBodySize() const;
  // Runs on the connection thread once the request has ended, whatever the outcome.
  void SetCallback(Callback callback);
  // Percent of the body received, on the connection thread.
  void SetProgressCallback(ProgressCallback callback);
  // The body's total size once known; a request with one stops its transfer then.
  void SetSizeCallback(SizeCallback callback);
  void SetStatus(RequestStatus status) { m_state->status.store(status); }
  RequestStatus GetStatus() const { return m_state->status.load(); }

  std::string GetUrl() const;
  int GetMethod() const;
  std::string GetData() const;
  std::vector<std::string> GetHeaders() const;
  Callback GetCallback() const;
  ProgressCallback GetProgressCallback() const;
  SizeCallback GetSizeCallback() const;

  // Applies the request to a libcurl easy handle; false (with a warning)
  // unless the request is READY.
  bool SetupHandle(CURL* handle);

  bool operator==(const UrlRequest& other) const { return m_state == other.m_state; }
  bool operator!=(const UrlRequest& other) const { return m_state != other.m_state; }

 private:
  struct State {
    ~State();
    mutable std::mutex mutex;  // guards every field below but status
    std::string url;
    uint32_t port = 0;
    std::string data;
    int timeout = -1;
    int deadline = -1;
    uint64_t maxBodySize = 0;
    int method = NONE;
    std::vector<std::string> headers;
    Callback callback;
    ProgressCallback progressCallback;
    SizeCallback sizeCallback;
    // The list handed to libcurl; lives as long as the request so that a
    // reused easy handle never points at freed lines.
    ::curl_slist* curlHeaders = nullptr;
    std::atomic<RequestStatus> status{RequestStatus::READY};
  };
  bool Running(const char* what) const;

  std::shared_ptr<State> m_state;
};

class UrlResponse {
 public:
  // Why a transfer ended without a complete answer.
  enum class Failure : int32_t {
    NONE = 0,
    TRANSFER = 1,  // the connection failed or the reply was malformed or cut short
    NO_DATA = 2,  // nothing arrived within the inactivity limit (or no connection within its limit)
    DEADLINE = 3,   // the whole transfer took longer than its deadline
    REDIRECTS = 4,  // more redirects than the connection follows
    TOO_LARGE = 5,  // the body is larger than the request accepts
    CANCELLED = 6,  // stopped by the caller
  };

  // The body goes into `sink` when it holds a valid file, else into memory.
  explicit UrlResponse(SB::FileHandle sink = SB::FileHandle());

  int GetStatusCode() const { return m_statusCode.load(); }
  void SetStatusCode(int code) { m_statusCode.store(code); }
  // A reply below 400 received in full.
  bool IsFinished() const { return m_state.load() == RequestStatus::FINISHED; }
  bool HasFailed() const { return m_state.load() == RequestStatus::ERROR; }
  RequestStatus GetState() const { return m_state.load(); }
  void SetState(RequestStatus state) { m_state.store(state); }

  void GetResponseData(const char*& data, size_t& size) const;
  void GetResponseString(std::string& text) const;
  // The value stored under exactly this name, or null.
  const char* GetHeader(const char* name) const;
  void SetHeader(const std::string& name, const std::string& value);
  const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }
  // The body parsed when the content type says JSON; otherwise, or when it
  // does not parse, the null value.
  Json::Value GetResponseJson() const;

  SB::FileHandle& GetSink() { return m_sink; }
  // Whether the body is kept in memory (no file was given).
  bool BodyInMemory() const { return m_inMemory; }

  // Set by the connection thread before the end state, like the headers.
  Failure GetFailure() const { return m_failure; }
  // The failure in words ("more than 5 redirects"), without the URL.
  const std::string& GetFailureText() const { return m_failureText; }
  void SetFailure(Failure failure, std::string text) {
    m_failure = failure;
    m_failureText = std::move(text);
  }
  // Failures that asking again would only repeat, at the same cost: a time
  // limit passed, a redirect loop, a body over its bound.
  bool IsLastingFailure() const {
    return m_failure == Failure::NO_DATA || m_failure == Failure::DEADLINE ||
           m_failure == Failure::REDIRECTS || m_failure == Failure::TOO_LARGE;
  }

 private:
  SB::FileHandle m_sink;
  bool m_inMemory = false;
  Failure m_failure = Failure::NONE;
  std::string m_failureText;
  std::atomic<int> m_statusCode{0};
  std::map<std::string, std::string> m_headers;  // written by the connection thread before the end state
  std::atomic<RequestStatus> m_state{RequestStatus::READY};
};

}  // namespace WebUtils
