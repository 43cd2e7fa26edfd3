#pragma once
// The program's online help pages, opened in the desktop's web browser.
// Only two pages can be opened, both on the configured help host and over
// https; the host text is checked to be a plain host name (with an optional
// port) before any URL is made from it, and the browser is started with an
// argument vector, never through a shell.
//
// Thread: the caller's; the started browser is reaped on a thread of its own.

#include <functional>
#include <string>
#include <vector>

namespace Platform {

enum class HelpPage { Academy, VoiceCommandList };

// "https://<host>/academy" or "https://<host>/voice-command-list"; empty,
// with the reason in `why`, when the host is not a host name (letters,
// digits, '-' and '.', optionally ":port").
std::string HelpPageUrl(const std::string& host, HelpPage page, std::string* why = nullptr);

// Opens the page with "xdg-open". False, with a warning, when the host is
// refused (nothing is started) or the browser could not be started.
bool OpenHelpPage(const std::string& host, HelpPage page);

// What starts the browser: it gets the whole argument vector ("xdg-open",
// the URL) and answers whether it started. The default spawns the program
// found on PATH; an empty function puts the default back.
using BrowserLauncher = std::function<bool(const std::vector<std::string>& argv)>;
void SetBrowserLauncher(BrowserLauncher launcher);

}  // namespace Platform
