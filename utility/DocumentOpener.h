#pragma once

#include <string>

// Log levels; a smaller value is more severe.
enum LogLevel : int
{
    LogLevelError = 0,
    LogLevelWarning = 1,
    LogLevelInfo = 2,
    LogLevelVerbose = 3,
};

// Receives every log line that passes the threshold.
struct LogSink
{
    LogSink() = default;
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;
    virtual ~LogSink() = default;

    virtual void LogSinkWrite(const char* tag, const char* message) = 0;
};

// The sink logMessage writes to. It is not owned; whoever installs a sink
// keeps it alive until the previous one is put back.
struct LogSinkRecord
{
    LogSink* sink;
};

LogSinkRecord& LogSinkHolder();

// Writes one line to the platform debug output.
void DebugOutputLine(std::string line);

// printf-style logging. Lines above the module threshold are dropped; the
// message is cut at 4096 characters.
void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Opens an existing regular file or a URL with the desktop's default
// application for it; a file is never run because of its mode bits. No shell
// sees the path, and on Linux the parameters reach nothing. Answers false for
// empty input, a missing file, a folder or special file, text holding a NUL or
// a line break, and a handler that cannot be started.
bool launchUrl(std::string url, std::string parameters);

// As launchUrl, but reports a standard exception as failure.
bool openUrl(std::string url, std::string parameters);
