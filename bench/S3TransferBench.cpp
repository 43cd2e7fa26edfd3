// A 256 MiB object up to and down from S3 through our storage layer
// (S3::Client: libcurl with SigV4 signing, the body streamed from and to a
// file), against the curl command with --aws-sigv4 moving the same file
// with the same keys, in the same run, both to the loopback cloud of the
// tests (tests/Online/aws_fake.py, whose every request botocore checks).
// The file is noise, so nothing on the way compresses it. Medians of three
// runs; wall time; the load is printed beside. Target: ours within 1.2 x
// curl's time each way.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AWS/S3Handler.h"
#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "platform/S3/S3Client.h"

namespace fs = std::filesystem;

namespace {

// 256 shifted left by 20 is 268435456 bytes.
constexpr size_t kBytes = size_t(256) << 20;
constexpr int kRuns = 3;

// Compares the sizes first, then the contents 1 MiB at a time, so neither file is held in memory
// whole.
bool SameFiles(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    // A read that hits the end marks the stream as failed but still reports the bytes it got, so
    // the last partial block is compared before the loop stops. When the size is an exact multiple
    // of 1 MiB, one more pass compares zero bytes and ends the loop.
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
      return false;
  }
  return true;
}

}  // namespace

int main() {
  const fs::path root =
      fs::temp_directory_path() / ("velmora-s3-bench-" + std::to_string(getpid()));
  // The bucket is a folder below the objects folder that is handed to the server.
  fs::create_directories(root / "objects" / S3Handler::kBucket);
  // The server reads its accepted key pair from this file. The same pair stands in the credentials
  // and in the curl command below, so the three have to change together.
  std::ofstream(root / "control.json") << "{\"keys\": {\"key-s3\": \"secret-s3\"}}";
  const fs::path source = root / "noise.bin";
  {
    // The fixed seed gives the same bytes in every run of the program.
    std::mt19937_64 random(11);
    // 2^17 words of 8 bytes make 1 MiB, so 256 passes give exactly kBytes. A size that is not a
    // multiple of the block would be rounded up to the next one.
    std::vector<uint64_t> block(1 << 17);
    // The stream closes with this scope, which flushes the whole file before anything uploads it.
    std::ofstream out(source, std::ios::binary);
    for (size_t written = 0; written < kBytes; written += block.size() * 8) {
      for (uint64_t& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }
  pid_t server = -1;
  // Fills in the process id that the shutdown at the end signals and waits for; a port of zero or
  // less means failure.
  const int port = StartPythonServer(
      {VELMORA_SOURCE_DIR "/tests/Online/aws_fake.py", (root / "objects").string(),
       (root / "log.jsonl").string(), (root / "control.json").string()},
      server);
  if (port <= 0) {
    std::fprintf(stderr, "S3TransferBench: the loopback cloud did not start\n");
    return 1;
  }
  ConfigManager::Init();
  // The endpoint and scheme have to be set before ConfigurationFromSettings builds the client's
  // configuration from the settings.
  ConfigManager::SetStringVariable("s3GlobalEndpoint", "localhost:" + std::to_string(port));
  ConfigManager::SetStringVariable("s3Scheme", "http");
  S3::Credentials credentials;
  credentials.accessKeyId = "key-s3";
  credentials.secretAccessKey = "secret-s3";
  credentials.sessionToken = "storage-session";
  const S3::Client client(credentials, S3::ConfigurationFromSettings(S3Handler::kRegion));
  // The bucket is part of the host name and the key is appended as the path.
  const std::string bucketUrl =
      std::string("http://") + S3Handler::kBucket + ".localhost:" + std::to_string(port) + "/";
  // With -f curl exits with an error code on an HTTP error status, which the checks of std::system
  // depend on. The session token goes in a header of its own because --user holds only the key
  // pair.
  const std::string curlBase =
      "curl -s -f --aws-sigv4 aws:amz:us-east-1:s3 --user key-s3:secret-s3 "
      "-H 'x-amz-security-token: storage-session' ";

  std::vector<double> oursUp, oursDown, curlUp, curlDown;
  bool complete = true;
  for (int run = 0; run < kRuns; ++run) {
    const std::string key = "acct/bench-" + std::to_string(run) + ".bin";
    auto start = std::chrono::steady_clock::now();
    // The transfer stands to the left of && so that it still runs after an earlier failure, while
    // one failure keeps the flag false to the end.
    complete =
        client
            .PutObjectFromFile(S3Handler::kBucket, key, source.string(), "application/octet-stream")
            .success &&
        complete;
    oursUp.push_back(BenchSecondsSince(start));
    start = std::chrono::steady_clock::now();
    complete =
        client.GetObjectToFile(S3Handler::kBucket, key, (root / "ours.bin").string()).success &&
        complete;
    oursDown.push_back(BenchSecondsSince(start));
    // The comparison comes after the time has been recorded, so reading both files back does not
    // count as transfer time.
    complete = SameFiles(source, root / "ours.bin") && complete;

    const std::string peerKey = "acct/curl-" + std::to_string(run) + ".bin";
    start = std::chrono::steady_clock::now();
    complete = std::system((curlBase +
                            "-H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' "
                            "-H 'Content-Type: application/octet-stream' -T '" +
                            source.string() + "' '" + bucketUrl + peerKey + "'")
                               .c_str()) == 0 &&
               complete;
    curlUp.push_back(BenchSecondsSince(start));
    start = std::chrono::steady_clock::now();
    complete =
        std::system((curlBase +
                     "-H 'x-amz-content-sha256: "
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855' -o '" +
                     (root / "curl.bin").string() + "' '" + bucketUrl + peerKey + "'")
                        .c_str()) == 0 &&
        complete;
    curlDown.push_back(BenchSecondsSince(start));
    complete = SameFiles(source, root / "curl.bin") && complete;
    // Dropping both objects after each run keeps the store from growing by 512 MiB a run.
    fs::remove(root / "objects" / S3Handler::kBucket / key);
    fs::remove(root / "objects" / S3Handler::kBucket / peerKey);
  }
  // The server is stopped and reaped before its folder is removed, so it no longer writes there
  // during the removal.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (!complete) {
    std::fprintf(stderr, "S3TransferBench: a transfer failed or arrived changed\n");
    return 1;
  }
  const double up = Median(oursUp), down = Median(oursDown);
  const double peerUp = Median(curlUp), peerDown = Median(curlDown);
  std::printf("load: %s\n", BenchLoadAverage().c_str());
  std::printf("256 MiB upload: ours %.2f s, curl --aws-sigv4 %.2f s, ratio %.2f\n", up, peerUp,
              up / peerUp);
  std::printf("256 MiB download: ours %.2f s, curl --aws-sigv4 %.2f s, ratio %.2f\n", down,
              peerDown, down / peerDown);
  std::printf("(target: each ratio at most 1.2)\n");
  // Both directions must hold: if curl takes 5.0 s, ours may take up to 6.0 s. Exit code 2 means a
  // missed target, as distinct from 1 for a failed run.
  return up <= 1.2 * peerUp && down <= 1.2 * peerDown ? 0 : 2;
}
