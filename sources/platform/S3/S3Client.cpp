#include "platform/S3/S3Client.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ConfigSettings/ConfigManager.h"
#include "Online/S3Handler.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBAssert.h"
#include "TaskManager/TaskManager.h"
#include "crypto/SHA256.h"

namespace S3 {
namespace {

// The SHA-256 of an empty body: GET and HEAD carry none.
constexpr const char* kEmptyPayloadHeader =
    "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

struct BodyTarget {
  std::string* body = nullptr;
  uint64_t maxBytes = 0;  // 0: any
  bool tooLarge = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* target) {
  auto* collected = static_cast<BodyTarget*>(target);
  const size_t bytes = size * count;
  if (collected->maxBytes > 0 && collected->body->size() + bytes > collected->maxBytes) {
    collected->tooLarge = true;
    return 0;
  }
  collected->body->append(data, bytes);
  return bytes;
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
  if (file.empty() && !EnvironmentValue("HOME").empty()) file = EnvironmentValue("HOME") + "/.aws/credentials";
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
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
          c == '-')) {
      return false;
    }
  }
  const auto alnum = [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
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
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) digitsAndDots = false;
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
  if (endpoint.rfind("s3.", 0) == 0 && !configuration.region.empty() && configuration.region != "us-east-1") {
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

Outcome Client::GetObject(const std::string& bucket, const std::string& key,
                          uint64_t maxBytes) const {
  return Request(bucket, key, false, maxBytes);
}

Outcome Client::HeadObject(const std::string& bucket, const std::string& key) const {
  return Request(bucket, key, true, 0);
}

Outcome Client::PutObject(const std::string& bucket, const std::string& key,
                          const std::string& body) const {
  return Request(bucket, key, false, 0, &body);
}

Outcome Client::Request(const std::string& bucket, const std::string& key, bool head,
                        uint64_t maxBytes, const std::string* upload) const {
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
  const std::string url = BucketUrl(bucket, m_configuration) + "/" + EncodeObjectKey(key);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, m_configuration.connectTimeoutSeconds);
  // Abandon a transfer that moves less than one byte a second for the time-out.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, m_configuration.timeoutSeconds);
  // And one that trickles on for ever.
  const long deadline = m_configuration.deadlineSeconds > 0 ? m_configuration.deadlineSeconds
                                                            : 4 * m_configuration.timeoutSeconds;
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, deadline);
  // Redirects are not followed; a body over the bound is refused from its announced length on.
  if (maxBytes > 0)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Velmora");
  if (head) curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CollectBody);
  BodyTarget target{&outcome.body, maxBytes, false};
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target);

  curl_slist* headers = nullptr;
  if (upload) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, upload->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload->size()));
    headers = curl_slist_append(headers, ("x-amz-content-sha256: " + sha256(*upload)).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  } else {
    headers = curl_slist_append(headers, kEmptyPayloadHeader);
  }

  std::string signing;
  std::string userPassword;
  if (!m_credentials.Empty()) {
    if (!m_credentials.sessionToken.empty()) {
      headers = curl_slist_append(headers, ("x-amz-security-token: " + m_credentials.sessionToken).c_str());
    }
    signing = "aws:amz:" + (m_configuration.region.empty() ? std::string("us-east-1") : m_configuration.region) + ":s3";
    userPassword = m_credentials.accessKeyId + ":" + m_credentials.secretAccessKey;
    curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, signing.c_str());
    curl_easy_setopt(handle, CURLOPT_USERPWD, userPassword.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(handle);
  if (target.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    outcome.error = url + ": the object is larger than the " + std::to_string(maxBytes) +
                    " bytes expected at most";
    outcome.lasting = true;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    outcome.error = url + ": transfer failed: " + curl_easy_strerror(code);
    outcome.lasting = true;
  } else if (code != CURLE_OK) {
    outcome.error = std::string("transfer failed: ") + curl_easy_strerror(code);
  } else {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.statusCode);
    outcome.success = outcome.statusCode >= 200 && outcome.statusCode < 300;
    if (!outcome.success) outcome.error = "the server answered " + std::to_string(outcome.statusCode);
  }
  if (!outcome.success) outcome.body.clear();  // an error document is not the object
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return outcome;
}

void SendUploadsThrough(S3Handler& handler, std::shared_ptr<const Client> client,
                        const std::string& bucket) {
  handler.SetSender([client, bucket](const S3Handler::UploadTask& task) {
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [client, bucket, task](std::function<void()>&) {
          std::ifstream in(task.path, std::ios::binary);
          std::ostringstream bytes;
          if (in.is_open()) bytes << in.rdbuf();
          bool sent = false;
          if (!in.is_open() || in.bad()) {
            Print(LOG_ERROR, "Upload of %s as %s: the file cannot be read", task.path.c_str(),
                  task.key.c_str());
          } else {
            const Outcome outcome = client->PutObject(bucket, task.key, bytes.str());
            sent = outcome.success;
            if (!sent)
              Print(LOG_ERROR, "Upload of %s as %s failed: %s", task.path.c_str(), task.key.c_str(),
                    outcome.error.c_str());
          }
          if (task.done) task.done(sent);
        },
        "Upload " + task.key));
  });
}

}  // namespace S3
