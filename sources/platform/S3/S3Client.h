#pragma once
// Object storage reached over S3's REST interface: the engine's own small
// client in place of a cloud SDK, over libcurl with its SigV4 signing.
//
// Only what the engine uses: an object get (whole body), an object put and
// an object head, each with a success flag, and the bucket-region lookup.
// Credentials come from the environment or the shared credentials file (never from an
// instance-metadata service). Nothing here logs credentials, signatures or
// the Authorization header.

#include <cstdint>
#include <memory>
#include <string>

class S3Handler;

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
  std::string region;                          // "us-east-1", ...
  std::string globalEndpoint = "s3.amazonaws.com";  // setting "s3GlobalEndpoint"
  std::string scheme = "https";                // setting "s3Scheme"
  long connectTimeoutSeconds = 5;
  long timeoutSeconds = 20;  // without any data
  long deadlineSeconds = 0;  // for a whole transfer; 0: four times timeoutSeconds
};

// The settings' endpoint and scheme (and the HTTP layer's time-outs).
ClientConfiguration ConfigurationFromSettings(const std::string& region);

struct Outcome {
  bool success = false;
  long statusCode = 0;  // 0 when no reply came
  std::string body;     // GetObject: the object; else empty
  std::string error;    // what went wrong, without secrets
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

class Client {
 public:
  Client(Credentials credentials, ClientConfiguration configuration);

  // `maxBytes` (0: any): a larger object is refused, and never held whole.
  Outcome GetObject(const std::string& bucket, const std::string& key, uint64_t maxBytes = 0) const;
  Outcome HeadObject(const std::string& bucket, const std::string& key) const;
  // The body as the object under the key, signed like a get with the
  // body's SHA-256 as the payload hash.
  Outcome PutObject(const std::string& bucket, const std::string& key,
                    const std::string& body) const;

  const ClientConfiguration& GetConfiguration() const { return m_configuration; }

 private:
  Outcome Request(const std::string& bucket, const std::string& key, bool head, uint64_t maxBytes,
                  const std::string* upload = nullptr) const;

  Credentials m_credentials;
  ClientConfiguration m_configuration;
};

// From now on every upload queued on the handler is sent by a task-pool
// worker to the bucket through the client: the local file read whole, then
// PutObject; a file that cannot be read or a refused put is logged with the
// file and the key, and the task's `done` callback hears the result.
void SendUploadsThrough(S3Handler& handler, std::shared_ptr<const Client> client,
                        const std::string& bucket);

}  // namespace S3
