#include "Online/UrlRequest.h"

#include <curl/curl.h>
#include <json/reader.h>

#include <cstring>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace WebUtils {

std::string UrlForLog(const std::string& url) {
  std::string shown = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = shown.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t hostEnd = shown.find('/', hostStart);
  const size_t at = shown.rfind('@', hostEnd == std::string::npos ? shown.size() : hostEnd);
  if (at != std::string::npos && at >= hostStart) shown.erase(hostStart, at + 1 - hostStart);
  return shown;
}

UrlRequest::State::~State() {
  if (curlHeaders) curl_slist_free_all(curlHeaders);
}

UrlRequest::UrlRequest() : m_state(std::make_shared<State>()) {}

bool UrlRequest::Running(const char* what) const {
  if (m_state->status.load() != RequestStatus::RUNNING) return false;
  if (what) VLWARNING(what, UrlForLog(m_state->url).c_str());
  return true;
}

void UrlRequest::SetUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->status.load() == RequestStatus::RUNNING) {
    VLWARNING("Cannot modify url of a running request");
    return;
  }
  m_state->url = url;
  m_state->status.store(RequestStatus::READY);
}

void UrlRequest::SetPort(uint32_t port) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Running("Cannot modify data of a running request [%s]")) return;
  m_state->port = port;
}

void UrlRequest::SetMethod(int method) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Running("Cannot modify method of a running request [%s]")) return;
  m_state->method = method;
}

void UrlRequest::SetData(const std::string& data) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Running("Cannot modify data of a running request [%s]")) return;
  m_state->data = data;
}

void UrlRequest::AddParameter(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Running("Cannot modify data of a running request [%s]")) return;
  if (!m_state->data.empty()) m_state->data += '&';
  m_state->data += key + "=" + value;
}

void UrlRequest::ClearData() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Running("Cannot modify data of a running request [%s]")) return;
  m_state->data.clear();
}

void UrlRequest::AddHeader(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Running("Cannot modify headers of a running request [%s]")) return;
  m_state->headers.push_back(name + ": " + value);
}

void UrlRequest::ClearHeaders() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Running("Cannot modify headers of a running request [%s]")) return;
  m_state->headers.clear();
}

void UrlRequest::SetTimeout(int seconds) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->timeout = seconds;
}

int UrlRequest::GetTimeout() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->timeout;
}

void UrlRequest::SetDeadline(int seconds) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->deadline = seconds;
}

int UrlRequest::GetDeadline() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->deadline;
}

void UrlRequest::SetMaxBodySize(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Running("Cannot modify the body limit of a running request [%s]")) return;
  m_state->maxBodySize = bytes;
}

uint64_t UrlRequest::GetMaxBodySize() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->maxBodySize;
}

void UrlRequest::SetCallback(Callback callback) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->callback = std::move(callback);
}

void UrlRequest::SetProgressCallback(ProgressCallback callback) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->progressCallback = std::move(callback);
}

void UrlRequest::SetSizeCallback(SizeCallback callback) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->sizeCallback = std::move(callback);
}

std::string UrlRequest::GetUrl() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->url;
}

int UrlRequest::GetMethod() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->method;
}

std::string UrlRequest::GetData() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->data;
}

std::vector<std::string> UrlRequest::GetHeaders() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->headers;
}

UrlRequest::Callback UrlRequest::GetCallback() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->callback;
}

UrlRequest::ProgressCallback UrlRequest::GetProgressCallback() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->progressCallback;
}

UrlRequest::SizeCallback UrlRequest::GetSizeCallback() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->sizeCallback;
}

bool UrlRequest::SetupHandle(CURL* handle) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  State& s = *m_state;
  if (s.status.load() != RequestStatus::READY) {
    VLWARNING("Request is not initialized properly");
    return false;
  }
  const std::string url = s.method == GET && !s.data.empty() ? s.url + "?" + s.data : s.url;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());  // libcurl copies the text
  curl_easy_setopt(handle, CURLOPT_PORT, static_cast<long>(s.port));
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  // The handle is reused: undo what an earlier request's method set.
  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  switch (s.method) {
    case GET: curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L); break;
    case POST:
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.data.size()));
      curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, s.data.c_str());
      break;
    case DELETE:
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case PATCH:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.data.size()));
      curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, s.data.c_str());
      break;
    case HEAD: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
    default: break;
  }
  if (s.curlHeaders) {
    curl_slist_free_all(s.curlHeaders);
    s.curlHeaders = nullptr;
  }
  for (const std::string& line : s.headers) {
    curl_slist* grown = curl_slist_append(s.curlHeaders, line.c_str());
    if (grown) s.curlHeaders = grown;
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, s.curlHeaders);
  return true;
}

UrlResponse::UrlResponse(SB::FileHandle sink) : m_sink(std::move(sink)) {
  m_inMemory = !m_sink.Valid();
  if (m_inMemory) m_sink = SB::FileHandle(new SB::MemoryFileAppenable(), {});
}

void UrlResponse::GetResponseData(const char*& data, size_t& size) const {
  data = m_sink.GetPointerConst();
  size = m_sink.GetSize();
}

void UrlResponse::GetResponseString(std::string& text) const {
  const char* data = nullptr;
  size_t size = 0;
  GetResponseData(data, size);
  if (data) {
    text.assign(data, size);
    return;
  }
  // A file sink: read it from the start.
  text.assign(size, '\0');
  const size_t position = m_sink.Tell();
  m_sink.Seek(0);
  size_t read = 0;
  m_sink.Read(text.data(), size, &read);
  text.resize(read);
  m_sink.Seek(position);
}

const char* UrlResponse::GetHeader(const char* name) const {
  const auto found = m_headers.find(name);
  return found == m_headers.end() ? nullptr : found->second.c_str();
}

void UrlResponse::SetHeader(const std::string& name, const std::string& value) {
  m_headers[name] = value;
}

Json::Value UrlResponse::GetResponseJson() const {
  const char* type = nullptr;
  for (const char* name : {"Content-type", "Content-Type", "content-type"}) {
    if ((type = GetHeader(name))) break;
  }
  if (!type) return Json::Value();
  const std::string contentType = type;
  if (contentType.rfind("application/json", 0) != 0 &&
      contentType.rfind("application/vnd.api+json", 0) != 0) {
    return Json::Value();
  }
  std::string body;
  GetResponseString(body);
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  try {
    if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors)) return Json::Value();
  } catch (const std::exception&) {
    return Json::Value();  // JsonCpp throws on some damage (nesting too deep)
  }
  return value;
}

}  // namespace WebUtils
