/*
 * Builds a help page URL from the configured host and hands it to xdg-open. OpenHelpPage gets the
 * URL from HelpPageUrl, whose check lets no slash, '@' or space through, so the host text cannot
 * change the path or add an argument. The launcher is the one installed by SetBrowserLauncher or
 * else SpawnBrowser, and the mutex guards that shared function.
 */
#include "platform/WebBrowser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <thread>

extern char** environ;

namespace Platform {

namespace {

std::mutex g_launcherMutex;
BrowserLauncher g_launcher;

bool SpawnBrowser(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which outlive the spawn call. The null added
  // afterwards marks the end of the vector.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // The opener hands the page to the browser and ends; it is reaped here so
  // that it leaves no zombie behind.
  std::thread([pid] {
    // The pid is captured by value because SpawnBrowser returns without waiting for this thread.
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  // True says that the process was started; its exit status is not examined.
  return true;
}

bool IsHostLabelChar(char c) {
  // The cast matters because isalnum is undefined for the negative values a plain char can hold.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// A DNS host name: dot-separated labels of letters, digits and '-', none
// empty, none starting or ending with '-', at most 63 characters each and
// 253 in all; then optionally ':' and a port of 1 to 65535.
bool IsHostName(const std::string& text, std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  const size_t colon = text.find(':');
  // Without a colon, find gives npos and substr takes the whole text as the host.
  const std::string host = text.substr(0, colon);
  if (host.empty()) return refuse("no host name");
  if (host.size() > 253) return refuse("the host name is too long");
  size_t start = 0;
  // The test is <= so that a trailing dot gets one more round: in "a.b." start reaches 4, the
  // size, and the empty label is refused. For "a.b" start also ends at 4, past the size of 3, and
  // the loop stops.
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    const std::string label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63) return refuse("not a host name");
    for (char c : label)
      if (!IsHostLabelChar(c)) return refuse("not a host name");
    if (label.front() == '-' || label.back() == '-') return refuse("not a host name");
    start = dot + 1;
  }
  if (colon != std::string::npos) {
    const std::string port = text.substr(colon + 1);
    // At most five characters, all digits, means that stol can neither throw nor overflow. A
    // second colon, as in "host:80:90", fails the digit test.
    if (port.empty() || port.size() > 5) return refuse("not a port number");
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return refuse("not a port number");
    const long value = std::stol(port);
    if (value < 1 || value > 65535) return refuse("not a port number");
  }
  return true;
}

}  // namespace

std::string HelpPageUrl(const std::string& host, HelpPage page, std::string* why) {
  if (!IsHostName(host, why)) return {};
  return "https://" + host + (page == HelpPage::Academy ? "/academy" : "/voice-command-list");
}

bool OpenHelpPage(const std::string& host, HelpPage page) {
  std::string why;
  const std::string url = HelpPageUrl(host, page, &why);
  if (url.empty()) {
    std::fprintf(stderr, "The help page is not opened: the help host setting is refused (%s)\n",
                 why.c_str());
    return false;
  }
  // The launcher is copied under the lock and called outside it, so a launcher that itself calls
  // SetBrowserLauncher does not deadlock.
  BrowserLauncher launcher;
  {
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    launcher = g_launcher;
  }
  const std::vector<std::string> argv = {"xdg-open", url};
  const bool started = launcher ? launcher(argv) : SpawnBrowser(argv);
  if (!started) std::fprintf(stderr, "The help page could not be opened: xdg-open did not start\n");
  return started;
}

void SetBrowserLauncher(BrowserLauncher launcher) {
  std::lock_guard<std::mutex> lock(g_launcherMutex);
  g_launcher = std::move(launcher);
}

}  // namespace Platform
