// Creating a project from a 1 GiB series of 16-bit TIFF planes (noise on a
// texture, 2048 x 2048 x 128) through the control channel of a running
// velmora view, from the request to its end marker, against `velmora
// convert` of the same files in the same run. Target: within 5 % of the
// convert's wall time.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A status of -1 means that the pipe could not be opened or that the shell did not exit normally,
// for instance because a signal ended it.
struct Run {
  int status = -1;
  std::string output;
};

// Runs the command through the shell and collects its standard output until end of file, then
// takes the exit code from pclose. Reading comes first because a child with a full pipe would
// block while pclose waits for it. Standard error is captured only where the command itself adds
// 2>&1.
Run Shell(const std::string& command) {
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Two lowercase digits per byte, high half first: '/' (0x2f) becomes "2f". The unsigned loop
// variable keeps bytes from 0x80 up from giving a negative index.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

constexpr int kRounds = 2;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  // A writable array, since mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/velmora-create-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  ::chmod(dir.c_str(), 0700);
  // Prefix for later commands: they run inside the scratch folder, so relative names such as
  // convert.log and replies.log land there.
  const std::string env = "cd " + dir + " && export HOME=" + dir + " XDG_DATA_HOME=" + dir +
                          "/data XDG_STATE_HOME=" + dir + "/state XDG_CONFIG_HOME=" + dir +
                          "/config XDG_RUNTIME_DIR=" + dir + "; ";
  const std::string series = dir + "/series";
  const Run made =
      Shell("/usr/bin/python3 " VELMORA_BENCH_DIR "/../tests/IPC/image_series.py tiff16 " + series +
            " plane_ 128 2048 2048 2>&1");
  std::printf("project from 128 TIFF planes of 2048 x 2048 x 16 bit (1 GiB)\n");
  if (made.status != 0) {
    std::fprintf(stderr, "ProjectCreationBench: the series could not be written: %s\n",
                 made.output.c_str());
    return 1;
  }

  // The peer: velmora convert of the same 128 files, twice (the faster run
  // counts, as below: the first may still fill caches).
  std::string files;
  // The trailing space also separates the last file from the output path that follows.
  for (int i = 1; i <= 128; ++i) files += series + "/plane_" + std::to_string(i) + ".tif ";
  double convertSeconds = 1e30;
  for (int round = 1; round <= kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const Run converted = Shell(env + VELMORA_HOST_BINARY " convert " + files + dir +
                                "/out/Converted" + std::to_string(round) + " > convert.log 2>&1");
    const double seconds = Seconds(start);
    if (converted.status != 0) {
      std::fprintf(stderr, "ProjectCreationBench: velmora convert failed (see %s/convert.log)\n",
                   dir.c_str());
      // Returning here skips the removal at the end, so the log named in the message stays
      // readable.
      return 1;
    }
    std::printf("  velmora convert, run %d   %7.2f s\n", round, seconds);
    convertSeconds = std::min(convertSeconds, seconds);
  }

  // The channel: a running view receives the requests; the client's time
  // from sending to the end marker is the creation's.
  const std::string client = std::string(VELMORA_BENCH_DIR) + "/../tests/IPC/pair0_client.py";
  std::string requests;
  for (int round = 1; round <= kRounds; ++round) {
    // The explicit length keeps the three zero bytes; without it the string would end after the
    // first byte.
    std::string request("\x01\x00\x00\x00", 4);
    request += series + "/plane_1.tif\t" + dir + "/out\tCreated" + std::to_string(round) + "\t\t";
    request.push_back('\0');
    // The request travels as hex because a shell argument cannot hold its zero bytes. The exit
    // code is saved before the second date call, which would overwrite $?. Nanoseconds become
    // whole milliseconds: a difference of 12,340,000,000 prints 12340. The client's own start-up
    // is part of the time.
    requests += "t0=$(date +%s%N); /usr/bin/python3 " + client + " " + dir + "/Velmora --hex " +
                Hex(request) + " --timeout 600 >> replies.log; status=$?; t1=$(date +%s%N); " +
                "echo CREATE $status $(( (t1 - t0) / 1000000 )); ";
  }
  // The inner script stands in single quotes, so the requests must not contain any. It polls up to
  // 600 times at 0.1 s, about a minute, for the view's socket.
  const std::string line = env +
                           "xvfb-run -a sh -c '" VELMORA_HOST_BINARY
                           " view --hidden > view.log 2>&1 & view=$!; "
                           "i=0; until [ -S " +
                           dir +
                           "/Velmora ] || [ $i -ge 600 ]; do i=$((i+1)); sleep 0.1; done; "
                           "sleep 2; " +
                           requests + "kill -TERM $view; wait $view' 2>/dev/null";
  const Run created = Shell(line);
  const std::string replies = Shell("cat " + dir + "/replies.log").output;
  double createSeconds = 1e30;
  size_t at = 0;
  for (int round = 1; round <= kRounds; ++round) {
    int status = -1;
    long milliseconds = -1;
    // The search resumes one character past the previous match, so round 2 finds the second CREATE
    // line. With no match, status stays -1 and the round fails below.
    at = created.output.find("CREATE ", at);
    if (at != std::string::npos)
      std::sscanf(created.output.c_str() + at++, "CREATE %d %ld", &status, &milliseconds);
    // The reply is searched for quotes that are still escaped, as in \"Created1\".
    const std::string added =
        "Added project \\\"Created" + std::to_string(round) + "\\\" to library.";
    if (status != 0 || milliseconds < 0 || replies.find(added) == std::string::npos) {
      std::fprintf(stderr, "ProjectCreationBench: creation %d over the channel failed: %s\n%s\n",
                   round, created.output.c_str(), replies.c_str());
      return 1;
    }
    std::printf("  over the channel, run %d  %7.2f s\n", round, milliseconds / 1000.0);
    createSeconds = std::min(createSeconds, milliseconds / 1000.0);
  }
  // With convert at 20.0 s and the channel at 20.6 s the ratio is 1.03, printed as +3.0 % and met;
  // 21.4 s gives 1.07, missed, and exit code 2.
  const double ratio = createSeconds / convertSeconds;
  std::printf("fastest: convert %.2f s, channel %.2f s (%+.1f %%), target within 5 %%: %s\n",
              convertSeconds, createSeconds, (ratio - 1.0) * 100.0,
              ratio <= 1.05 ? "met" : "missed");
  std::filesystem::remove_all(dir);
  return ratio <= 1.05 ? 0 : 2;
}
