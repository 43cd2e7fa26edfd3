#pragma once
// Object storage reached over S3's REST interface: the engine's own small
// client in place of a cloud SDK, over libcurl with its SigV4 signing.
//
// Only what the engine uses: object get (whole body or to a file), head,
// put from a file, delete and one-page listing, each with a success flag,
// the bucket-region lookup, and signed POSTs to the same cloud's other
// services (the compute Query API, the systems-manager JSON API). Credentials come
// from the environment or the shared credentials file (never from an
// instance-metadata service). Nothing here logs credentials, signatures or
// the Authorization header.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace S3 {

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty without temporary credentials
  bool Empty() const { return accessKeyId.empty() || secretAccessKey.empty(); }
};

// The first two sources of the usual default chain: AWS_ACCESS_KEY_ID /
// AWS_SECRET_ACCESS_KEY (/ AWS_SESSION_TOKEN), then the profile AWS_PROFILE
// (else "default") of AWS_SHARED_CREDENTIALS_FILE (else ~/.aws/credentials).
// Empty credentials when neither holds a key; requests then go unsigned.
Credentials DefaultCredentials();

struct ClientConfiguration {
  std::string region;                               // "us-east-1", ...
  std::string globalEndpoint = "s3.amazonaws.com";  // setting "s3GlobalEndpoint"
  std::string scheme = "https";                     // setting "s3Scheme"
  long connectTimeoutSeconds = 5;
  long timeoutSeconds = 20;  // without any data
  long deadlineSeconds = 0;  // for a whole transfer; 0: four times timeoutSeconds
};

// The settings' endpoint and scheme (and the HTTP layer's time-outs).
ClientConfiguration ConfigurationFromSettings(const std::string& region);

struct ObjectSummary {
  std::string key;
  uint64_t size = 0;
};

struct Outcome {
  bool success = false;
  long statusCode = 0;  // 0 when no reply came
  std::string body;     // GetObject and service POSTs: the reply; else empty
  std::string error;    // what went wrong, without secrets
  // The service's error name ("ExpiredToken", "NoSuchKey", ...) and message
  // from an error reply; empty when the reply named none.
  std::string errorCode;
  std::string errorMessage;
  // ListObjects: the objects in listed order, and whether the service cut
  // the listing short.
  std::vector<ObjectSummary> objects;
  bool truncated = false;
  // A failure that asking again would repeat: a time limit passed, or the
  // object is larger than the caller accepts.
  bool lasting = false;
};

// S3's bucket naming rules (3..63 characters of lower-case letters, digits,
// dots and hyphens, beginning and ending with a letter or digit, no "..", not
// an IP address), checked before a name becomes part of a host name.
bool IsValidBucketName(const std::string& bucket);

// Each "/"-separated segment percent-encoded as S3 signs it (RFC 3986
// unreserved characters stay).
std::string EncodeObjectKey(const std::string& key);

// The bucket's virtual-hosted address on the regional endpoint, with scheme.
std::string BucketUrl(const std::string& bucket, const ClientConfiguration& configuration);

// Asks the global endpoint for the bucket's region through the process-wide
// HTTP service (a HEAD of the bucket). An answer of 200 or 403 with an
// "x-amz-bucket-region" header gives the region; anything else gives false
// with `error` saying what came back.
bool LookupBucketRegion(const std::string& bucket, std::string& region, std::string& error);

// Largest object a single PUT may carry (the service refuses more).
constexpr uint64_t kMaxSinglePutBytes = 5ull << 30;

// Told bytes done and bytes in all (0 while unknown) as a transfer moves.
using TransferProgress = std::function<void(uint64_t done, uint64_t total)>;

// The address of another service of the same cloud in a region: the
// endpoint's domain (the S3 endpoint without its leading "s3.") after
// "<service>.<region>.", with the configured scheme and a trailing "/".
std::string ServiceUrl(const std::string& service, const ClientConfiguration& configuration);

// A POST of `body` to `url`, signed with SigV4 for the service and the
// configuration's region (with the session token when there is one).
// `headers` are extra "Name: value" lines. The reply's body is kept in
// either case; an error reply's name and message are read from its XML or
// JSON form.
Outcome SignedPost(const Credentials& credentials, const ClientConfiguration& configuration,
                   const std::string& service, const std::string& url,
                   const std::vector<std::string>& headers, const std::string& body);

class Client {
 public:
  Client(Credentials credentials, ClientConfiguration configuration);

  // `maxBytes` (0: any): a larger object is refused, and never held whole.
  Outcome GetObject(const std::string& bucket, const std::string& key, uint64_t maxBytes = 0) const;
  Outcome HeadObject(const std::string& bucket, const std::string& key) const;
  // One page of the keys under the prefix (a truncated listing is not
  // continued; `truncated` says so).
  Outcome ListObjects(const std::string& bucket, const std::string& prefix) const;
  Outcome DeleteObject(const std::string& bucket, const std::string& key) const;
  // Streams the local file as the object's body; a file over
  // kMaxSinglePutBytes, or one that cannot be read, is refused before
  // anything is sent. Setting `*cancel` ends the transfer as failed.
  Outcome PutObjectFromFile(const std::string& bucket, const std::string& key,
                            const std::string& localFile, const std::string& contentType,
                            const TransferProgress& progress = {},
                            const std::atomic<bool>* cancel = nullptr) const;
  // Writes the object to a temporary beside `localFile` and puts it in place
  // only once the whole body has arrived: a failed or cancelled download
  // leaves no partial file and keeps an earlier one.
  Outcome GetObjectToFile(const std::string& bucket, const std::string& key,
                          const std::string& localFile, const TransferProgress& progress = {},
                          const std::atomic<bool>* cancel = nullptr) const;

  const ClientConfiguration& GetConfiguration() const { return m_configuration; }

 private:
  struct Call;
  Outcome Request(const std::string& bucket, const std::string& key, bool head,
                  uint64_t maxBytes) const;
  Outcome Perform(const std::string& bucket, const Call& call) const;

  Credentials m_credentials;
  ClientConfiguration m_configuration;
};

}  // namespace S3
