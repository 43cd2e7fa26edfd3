#pragma once
// Where the host's output goes. Standard error carries the user's messages
// ("velmora: ..."); the engine's log, and whatever its libraries print on
// standard error themselves, goes to the log file in the user's application
// data (Velmora/velmora.log), or stays on standard error with --verbose.

#include <cstdarg>
#include <cstdio>
#include <string>

namespace VelmoraHost {

// Sends the log to the log file unless `verbose`; `commandLine` heads this
// run's entries there. Called once, before the engine logs anything. When
// the log file cannot be opened the log stays on standard error.
void StartLog(bool verbose, const std::string& commandLine);

// Warnings of the log ("W: ...") are shown to the user as well: a command
// whose warnings are about the user's input (convert) turns this on.
void ShowWarnings(bool shown);
// Errors of the log ("E: ...") are shown to the user as well: a script's
// calls report their failures there.
void ShowErrors(bool shown);

// The stream of the user's messages (standard error as the command started).
FILE* UserErr();

// The host's log sink: the log's stream, remembering the last error line.
void LogLine(const char* format, va_list args);

// The first error the engine logged since the start or the last
// ForgetLoggedErrors (without its "E: "), or "" when none.
std::string FirstLoggedError();
void ForgetLoggedErrors();

// The first warning, in the same way.
std::string FirstLoggedWarning();

// FirstLoggedError, else FirstLoggedWarning, or, when there is neither,
// where the log is: what a message for the user names as the cause.
std::string LoggedCause();

}  // namespace VelmoraHost
