#include "platform/S3/S3Client.h"

#include <curl/curl.h>
#include <json/json.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "ConfigSettings/ConfigManager.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBJsonText.h"

namespace S3 {
namespace {

// The SHA-256 of an empty body: GET and HEAD carry none.
constexpr const char* kEmptyPayloadHeader =
    "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kUnsignedPayloadHeader = "x-amz-content-sha256: UNSIGNED-PAYLOAD";

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

Credentials DefaultCredentials() {
  Credentials credentials;
  credentials.accessKeyId = EnvironmentValue("AWS_ACCESS_KEY_ID");
  credentials.secretAccessKey = EnvironmentValue("AWS_SECRET_ACCESS_KEY");
  credentials.sessionToken = EnvironmentValue("AWS_SESSION_TOKEN");
  if (!credentials.Empty()) return credentials;

  std::string file = EnvironmentValue("AWS_SHARED_CREDENTIALS_FILE");
  if (file.empty() && !EnvironmentValue("HOME").empty())
    file = EnvironmentValue("HOME") + "/.aws/credentials";
  std::string profile = EnvironmentValue("AWS_PROFILE");
  if (profile.empty()) profile = "default";
  Credentials fromFile;
  std::ifstream in(file);
  std::string line;
  bool inProfile = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      inProfile = Trim(line.substr(1, line.size() - 2)) == profile;
      continue;
    }
    if (!inProfile) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (key == "aws_access_key_id") fromFile.accessKeyId = value;
    if (key == "aws_secret_access_key") fromFile.secretAccessKey = value;
    if (key == "aws_session_token") fromFile.sessionToken = value;
  }
  return fromFile.Empty() ? Credentials() : fromFile;
}

ClientConfiguration ConfigurationFromSettings(const std::string& region) {
  ClientConfiguration configuration;
  configuration.region = region;
  const std::string endpoint = ConfigManager::GetStringVariable("s3GlobalEndpoint");
  const std::string scheme = ConfigManager::GetStringVariable("s3Scheme");
  if (!endpoint.empty()) configuration.globalEndpoint = endpoint;
  if (scheme == "http" || scheme == "https") configuration.scheme = scheme;
  return configuration;
}

bool IsValidBucketName(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (const char c : bucket) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')) {
      return false;
    }
  }
  const auto alnum = [](char c) {
    return std::islower(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c));
  };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  if (bucket.find("..") != std::string::npos || bucket.find(".-") != std::string::npos ||
      bucket.find("-.") != std::string::npos) {
    return false;
  }
  // Not shaped like an IPv4 address.
  int dots = 0;
  bool digitsAndDots = true;
  for (const char c : bucket) {
    if (c == '.')
      ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c)))
      digitsAndDots = false;
  }
  return !(digitsAndDots && dots == 3);
}

std::string EncodeObjectKey(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) && byte < 0x80) {
      encoded += c;
    } else if (c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string BucketUrl(const std::string& bucket, const ClientConfiguration& configuration) {
  // "s3.amazonaws.com" becomes "s3.<region>.amazonaws.com"; other endpoints
  // (a local test server) serve every region themselves.
  std::string endpoint = configuration.globalEndpoint;
  if (endpoint.rfind("s3.", 0) == 0 && !configuration.region.empty() &&
      configuration.region != "us-east-1") {
    endpoint = "s3." + configuration.region + "." + endpoint.substr(3);
  }
  return configuration.scheme + "://" + bucket + "." + endpoint;
}

bool LookupBucketRegion(const std::string& bucket, std::string& region, std::string& error) {
  if (!IsValidBucketName(bucket)) {
    error = "\"" + bucket + "\" is not a valid bucket name";
    return false;
  }
  const ClientConfiguration configuration = ConfigurationFromSettings("");
  WebUtils::UrlRequest request;
  request.SetUrl(configuration.scheme + "://" + bucket + "." + configuration.globalEndpoint);
  request.SetMethod(WebUtils::UrlRequest::HEAD);
  WebUtils::Service& service = WebUtils::Service::GetInstance();
  if (service.GetConnectionCount() == 0) {
    error = "the HTTP service is not running";
    return false;
  }
  const WebUtils::UrlResponsePtr response = service.SendAndWait(request);
  const int status = response->GetStatusCode();
  if (status != 200 && status != 403) {
    error = status == 0 ? "no answer from the S3 endpoint"
                        : "the S3 endpoint answered " + std::to_string(status) + " for the bucket";
    return false;
  }
  const char* header = response->GetHeader("x-amz-bucket-region");
  if (!header || !*header) {
    error = "the S3 endpoint did not name the bucket's region";
    return false;
  }
  region = header;
  return true;
}

Client::Client(Credentials credentials, ClientConfiguration configuration)
    : m_credentials(std::move(credentials)), m_configuration(std::move(configuration)) {}

namespace {

// The service's own name for what went wrong, from an XML error document
// (S3 "<Error><Code>", EC2 "<Response><Errors><Error><Code>") or a JSON one
// ("__type", "code"). "...#ExpiredTokenException" is taken as "ExpiredToken",
// the name the services use in their XML form.
void S3ClientReadErrorReply(const std::string& body, Outcome& outcome) {
  if (body.empty()) return;
  std::string code;
  std::string message;
  if (body.find('<') != std::string::npos) {
    pugi::xml_document document;
    if (document.load_buffer(body.data(), body.size())) {
      const pugi::xpath_node error = document.select_node("//Error");
      if (error) {
        code = error.node().child_value("Code");
        message = error.node().child_value("Message");
      }
    }
  } else {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (SB::ParseJson(*reader, body.data(), body.data() + body.size(), &value, &errors) &&
        value.isObject()) {
      const Json::Value& type = value.isMember("__type") ? value["__type"] : value["code"];
      if (type.isString()) code = type.asString();
      const Json::Value& text = value.isMember("message") ? value["message"] : value["Message"];
      if (text.isString()) message = text.asString();
    }
  }
  const size_t hash = code.rfind('#');
  if (hash != std::string::npos) code = code.substr(hash + 1);
  const std::string suffix = "Exception";
  if (code.size() > suffix.size() &&
      code.compare(code.size() - suffix.size(), suffix.size(), suffix) == 0)
    code.resize(code.size() - suffix.size());
  outcome.errorCode = code;
  outcome.errorMessage = message;
}

std::string S3ClientQueryValue(const std::string& value) {
  // Query values encode "/" too.
  std::string encoded = EncodeObjectKey(value);
  std::string out;
  for (const char c : encoded) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// Where a reply's body goes: memory (bounded) or a file; an error reply
// (status 300 and above) always goes to memory so it can be read.
struct S3ClientSink {
  CURL* handle = nullptr;
  std::string* body = nullptr;
  uint64_t maxBytes = 0;  // 0: any
  bool tooLarge = false;
  std::FILE* file = nullptr;
  std::string errorBody;
  bool writeFailed = false;
};

size_t S3ClientWrite(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<S3ClientSink*>(target);
  const size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300) {
    if (sink->errorBody.size() < 64 * 1024) sink->errorBody.append(data, bytes);
    return bytes;
  }
  if (sink->file) {
    if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
      sink->writeFailed = true;
      return 0;
    }
    return bytes;
  }
  if (sink->maxBytes > 0 && sink->body->size() + bytes > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body->append(data, bytes);
  return bytes;
}

struct S3ClientProgressState {
  const TransferProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool upload = false;
  uint64_t knownTotal = 0;
};

int S3ClientOnProgress(void* data, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                       curl_off_t upNow) {
  auto* state = static_cast<S3ClientProgressState*>(data);
  if (state->cancel && state->cancel->load()) return 1;
  if (state->progress && *state->progress) {
    const curl_off_t total = state->upload ? upTotal : downTotal;
    const curl_off_t now = state->upload ? upNow : downNow;
    (*state->progress)(static_cast<uint64_t>(now),
                       total > 0 ? static_cast<uint64_t>(total) : state->knownTotal);
  }
  return 0;
}

}  // namespace

struct Client::Call {
  std::string method = "GET";  // GET, HEAD, PUT, DELETE
  std::string key;
  std::string query;  // encoded, without "?"
  uint64_t maxBytes = 0;
  std::FILE* upload = nullptr;
  uint64_t uploadSize = 0;
  std::string contentType;
  std::FILE* download = nullptr;
  const TransferProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool longTransfer = false;  // no overall deadline, only the stall limit
};

Outcome Client::GetObject(const std::string& bucket, const std::string& key,
                          uint64_t maxBytes) const {
  return Request(bucket, key, false, maxBytes);
}

Outcome Client::HeadObject(const std::string& bucket, const std::string& key) const {
  return Request(bucket, key, true, 0);
}

Outcome Client::Request(const std::string& bucket, const std::string& key, bool head,
                        uint64_t maxBytes) const {
  Call call;
  call.method = head ? "HEAD" : "GET";
  call.key = key;
  call.maxBytes = maxBytes;
  return Perform(bucket, call);
}

Outcome Client::ListObjects(const std::string& bucket, const std::string& prefix) const {
  Call call;
  call.query = "prefix=" + S3ClientQueryValue(prefix);
  Outcome outcome = Perform(bucket, call);
  if (!outcome.success) return outcome;
  pugi::xml_document document;
  if (!document.load_buffer(outcome.body.data(), outcome.body.size())) {
    outcome.success = false;
    outcome.error = "the listing is not an XML document";
    outcome.body.clear();
    return outcome;
  }
  const pugi::xml_node result = document.child("ListBucketResult");
  if (!result) {
    outcome.success = false;
    outcome.error = "the listing has no ListBucketResult";
    outcome.body.clear();
    return outcome;
  }
  outcome.truncated = std::string(result.child_value("IsTruncated")) == "true";
  for (const pugi::xml_node contents : result.children("Contents")) {
    ObjectSummary object;
    object.key = contents.child_value("Key");
    const char* size = contents.child_value("Size");
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(size, &end, 10);
    if (object.key.empty() || end == size || *end != '\0' || errno == ERANGE || size[0] == '-') {
      outcome.success = false;
      outcome.error = "the listing holds an entry without a key or a size";
      outcome.objects.clear();
      outcome.body.clear();
      return outcome;
    }
    object.size = value;
    outcome.objects.push_back(std::move(object));
  }
  outcome.body.clear();
  return outcome;
}

Outcome Client::DeleteObject(const std::string& bucket, const std::string& key) const {
  Call call;
  call.method = "DELETE";
  call.key = key;
  Outcome outcome = Perform(bucket, call);
  outcome.body.clear();
  return outcome;
}

Outcome Client::PutObjectFromFile(const std::string& bucket, const std::string& key,
                                  const std::string& localFile, const std::string& contentType,
                                  const TransferProgress& progress,
                                  const std::atomic<bool>* cancel) const {
  Outcome outcome;
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(localFile, error);
  if (error || !std::filesystem::is_regular_file(localFile, error)) {
    outcome.error = localFile + ": cannot be read";
    outcome.lasting = true;
    return outcome;
  }
  if (size > kMaxSinglePutBytes) {
    outcome.error = localFile + ": larger than the 5 GiB one upload may carry";
    outcome.lasting = true;
    return outcome;
  }
  std::FILE* file = std::fopen(localFile.c_str(), "rb");
  if (!file) {
    outcome.error = localFile + ": cannot be opened";
    outcome.lasting = true;
    return outcome;
  }
  Call call;
  call.method = "PUT";
  call.key = key;
  call.upload = file;
  call.uploadSize = size;
  call.contentType = contentType;
  call.progress = &progress;
  call.cancel = cancel;
  call.longTransfer = true;
  outcome = Perform(bucket, call);
  std::fclose(file);
  outcome.body.clear();
  return outcome;
}

Outcome Client::GetObjectToFile(const std::string& bucket, const std::string& key,
                                const std::string& localFile, const TransferProgress& progress,
                                const std::atomic<bool>* cancel) const {
  static std::atomic<unsigned> counter{0};
  Outcome outcome;
  const std::filesystem::path target(localFile);
  const std::filesystem::path partial =
      target.parent_path() /
      (".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) {
    outcome.error = localFile + ": cannot be written";
    outcome.lasting = true;
    return outcome;
  }
  Call call;
  call.key = key;
  call.download = file;
  call.progress = &progress;
  call.cancel = cancel;
  call.longTransfer = true;
  outcome = Perform(bucket, call);
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (outcome.success && !closed) {
    outcome.success = false;
    outcome.error = localFile + ": could not be written whole";
  }
  if (outcome.success) {
    std::filesystem::rename(partial, target, error);
    if (error) {
      outcome.success = false;
      outcome.error = localFile + ": could not be put in place: " + error.message();
    }
  }
  if (!outcome.success) std::filesystem::remove(partial, error);
  return outcome;
}

Outcome Client::Perform(const std::string& bucket, const Call& call) const {
  Outcome outcome;
  if (!IsValidBucketName(bucket)) {
    outcome.error = "\"" + bucket + "\" is not a valid bucket name";
    return outcome;
  }
  // The HTTP layer's instance keeps libcurl initialised while we use it.
  static WebUtils::CurlInstance curlReference;
  CURL* handle = curl_easy_init();
  if (!handle) {
    outcome.error = "no transfer handle";
    return outcome;
  }
  std::string url = BucketUrl(bucket, m_configuration) + "/" + EncodeObjectKey(call.key);
  if (!call.query.empty()) url += "?" + call.query;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, m_configuration.connectTimeoutSeconds);
  // Abandon a transfer that moves less than one byte a second for the time-out.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, m_configuration.timeoutSeconds);
  // And one that trickles on for ever (a file transfer may rightly take long).
  const long deadline = m_configuration.deadlineSeconds > 0 ? m_configuration.deadlineSeconds
                                                            : 4 * m_configuration.timeoutSeconds;
  if (!call.longTransfer) curl_easy_setopt(handle, CURLOPT_TIMEOUT, deadline);
  // Redirects are not followed; a body over the bound is refused from its announced length on.
  if (call.maxBytes > 0)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(call.maxBytes));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Velmora");
  if (call.method == "HEAD") curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  if (call.method == "DELETE") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
  if (call.method == "PUT") {
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READDATA, call.upload);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.uploadSize));
  }
  S3ClientSink sink;
  sink.handle = handle;
  sink.body = &outcome.body;
  sink.maxBytes = call.maxBytes;
  sink.file = call.download;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, S3ClientWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  S3ClientProgressState progressState{call.progress, call.cancel, call.method == "PUT",
                                      call.uploadSize};
  if (call.progress || call.cancel) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, S3ClientOnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progressState);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  // No header is removed with "Name:" here: libcurl's SigV4 signer (7.88)
  // would sign the removed header as an empty one.
  curl_slist* headers = nullptr;
  // A streamed body is not hashed ahead (the file would be read twice); the
  // transport's own integrity covers it.
  headers = curl_slist_append(headers,
                              call.method == "PUT" ? kUnsignedPayloadHeader : kEmptyPayloadHeader);
  if (call.method == "PUT") {
    headers = curl_slist_append(headers, ("Content-Type: " + call.contentType).c_str());
  }
  std::string signing;
  std::string userPassword;
  if (!m_credentials.Empty()) {
    if (!m_credentials.sessionToken.empty()) {
      headers = curl_slist_append(headers,
                                  ("x-amz-security-token: " + m_credentials.sessionToken).c_str());
    }
    signing = "aws:amz:" +
              (m_configuration.region.empty() ? std::string("us-east-1") : m_configuration.region) +
              ":s3";
    userPassword = m_credentials.accessKeyId + ":" + m_credentials.secretAccessKey;
    curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, signing.c_str());
    curl_easy_setopt(handle, CURLOPT_USERPWD, userPassword.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(handle);
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    outcome.error = url + ": the object is larger than the " + std::to_string(call.maxBytes) +
                    " bytes expected at most";
    outcome.lasting = true;
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    outcome.error = url + ": cancelled";
    outcome.lasting = true;
  } else if (sink.writeFailed) {
    outcome.error = url + ": the local file could not be written";
    outcome.lasting = true;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    outcome.error = url + ": transfer failed: " + curl_easy_strerror(code);
    outcome.lasting = true;
  } else if (code != CURLE_OK) {
    outcome.error = std::string("transfer failed: ") + curl_easy_strerror(code);
  } else {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.statusCode);
    outcome.success = outcome.statusCode >= 200 && outcome.statusCode < 300;
    if (!outcome.success) {
      S3ClientReadErrorReply(sink.errorBody, outcome);
      outcome.error = "the server answered " + std::to_string(outcome.statusCode);
      if (!outcome.errorCode.empty()) outcome.error += " (" + outcome.errorCode + ")";
    }
  }
  if (!outcome.success) outcome.body.clear();  // an error document is not the object
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return outcome;
}

std::string ServiceUrl(const std::string& service, const ClientConfiguration& configuration) {
  std::string domain = configuration.globalEndpoint;
  if (domain.rfind("s3.", 0) == 0) domain = domain.substr(3);
  const std::string region = configuration.region.empty() ? "us-east-1" : configuration.region;
  return configuration.scheme + "://" + service + "." + region + "." + domain + "/";
}

Outcome SignedPost(const Credentials& credentials, const ClientConfiguration& configuration,
                   const std::string& service, const std::string& url,
                   const std::vector<std::string>& extraHeaders, const std::string& body) {
  Outcome outcome;
  if (credentials.Empty()) {
    outcome.error = "no credentials for the " + service + " service";
    return outcome;
  }
  static WebUtils::CurlInstance curlReference;
  CURL* handle = curl_easy_init();
  if (!handle) {
    outcome.error = "no transfer handle";
    return outcome;
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, configuration.connectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, configuration.timeoutSeconds);
  const long deadline = configuration.deadlineSeconds > 0 ? configuration.deadlineSeconds
                                                          : 4 * configuration.timeoutSeconds;
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, deadline);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Velmora");
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Replies of these services are small; a runaway one is cut off.
  constexpr uint64_t kMaxReply = 16u << 20;
  S3ClientSink sink;
  sink.handle = handle;
  sink.body = &outcome.body;
  sink.maxBytes = kMaxReply;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, S3ClientWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_slist* headers = nullptr;
  for (const std::string& line : extraHeaders) headers = curl_slist_append(headers, line.c_str());
  if (!credentials.sessionToken.empty())
    headers =
        curl_slist_append(headers, ("x-amz-security-token: " + credentials.sessionToken).c_str());
  const std::string region = configuration.region.empty() ? "us-east-1" : configuration.region;
  const std::string signing = "aws:amz:" + region + ":" + service;
  const std::string userPassword = credentials.accessKeyId + ":" + credentials.secretAccessKey;
  curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, signing.c_str());
  curl_easy_setopt(handle, CURLOPT_USERPWD, userPassword.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(handle);
  if (sink.tooLarge) {
    outcome.error = "the " + service + " service's reply is too large";
  } else if (code != CURLE_OK) {
    outcome.error = std::string("transfer failed: ") + curl_easy_strerror(code);
  } else {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.statusCode);
    outcome.success = outcome.statusCode >= 200 && outcome.statusCode < 300;
    if (!outcome.success) {
      S3ClientReadErrorReply(sink.errorBody, outcome);
      outcome.body = sink.errorBody;
      outcome.error = "the " + service + " service answered " + std::to_string(outcome.statusCode);
      if (!outcome.errorCode.empty()) outcome.error += " (" + outcome.errorCode + ")";
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return outcome;
}

}  // namespace S3
