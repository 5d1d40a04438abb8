#include "DocumentOpener.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>

#if !JUCE_WINDOWS
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
#if ORBELO_LEGACY_API
constexpr int kLogThreshold = LogLevelWarning;
#else
constexpr int kLogThreshold = LogLevelInfo;
#endif

constexpr std::size_t kMaxMessageLength = 4096;

// A NUL cannot travel inside an argument, and a line break belongs in no path
// or parameter word; text holding either is refused rather than cut.
constexpr std::string_view kNotInArguments{"\n\r\0", 3};

const char* levelLetter(int level)
{
    switch (level)
    {
        case LogLevelError: return "E";
        case LogLevelWarning: return "W";
        case LogLevelInfo: return "I";
        case LogLevelVerbose: return "V";
        default: return "?";
    }
}

struct DefaultLogSink final : LogSink
{
    void LogSinkWrite(const char* tag, const char* message) override
    {
        std::ostringstream line;
        line << tag << " >- " << message;
#if ORBELO_LEGACY_API
        std::cout << line.str() << std::endl;
#else
        DebugOutputLine(line.str());
#endif
    }
};

DefaultLogSink defaultSink;
constinit LogSinkRecord sinkRecord{&defaultSink};

bool argumentSafe(std::string_view text)
{
    return text.find_first_of(kNotInArguments) == std::string_view::npos;
}

#if JUCE_WINDOWS
juce::String toJuceString(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
#else
// Programs started here that have not been reaped yet. Each launch reaps the
// ones that have ended, so finished programs do not pile up as zombies.
std::mutex childrenMutex;
std::vector<pid_t> children;

// Owns a spawn attribute set that starts the program in its own session, so
// signals from the host's terminal do not reach it.
class SessionAttributes
{
public:
    SessionAttributes()
    {
        ::posix_spawnattr_init(&value_);
        ::posix_spawnattr_setflags(&value_, POSIX_SPAWN_SETSID);
    }
    ~SessionAttributes() { ::posix_spawnattr_destroy(&value_); }
    SessionAttributes(const SessionAttributes&) = delete;
    SessionAttributes& operator=(const SessionAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &value_; }

private:
    posix_spawnattr_t value_{};
};

// Starts the program named by the first argument, looked up on PATH, with
// exactly these arguments and does not wait for it. No shell is involved.
bool spawnProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const std::scoped_lock lock(childrenMutex);
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });

    const SessionAttributes attributes;
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv.front(), nullptr, attributes.get(), argv.data(), environ) != 0)
        return false;
    children.push_back(pid);
    return true;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "scheme:" with a scheme of a letter followed by letters, digits, '+', '-'
// or '.', as in http:, mailto: or file:.
bool hasUrlScheme(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(text[0]))
        return false;
    return std::all_of(text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// Opens a document with the desktop's default application for its type: a regular
// file goes to xdg-open whatever its mode bits say, so a document is never run as a
// program. A folder, FIFO or device is no document and is refused.
bool launchWithoutShell(const std::string& url)
{
    std::error_code error;
    const auto status = std::filesystem::status(url, error);
    if (!std::filesystem::exists(status))
        return hasUrlScheme(url) && spawnProgram({"xdg-open", url});
    if (!std::filesystem::is_regular_file(status))
        return false;

    // A relative path gets a leading "./", so that a name starting with '-'
    // is not taken for an option, nor one like "a:b" for a URL.
    const std::string path = std::filesystem::path(url).is_relative() ? "./" + url : url;
    return spawnProgram({"xdg-open", path});
}
#endif
}

LogSinkRecord& LogSinkHolder()
{
    return sinkRecord;
}

void DebugOutputLine(std::string line)
{
    juce::Logger::outputDebugString(juce::String::fromUTF8(line.c_str()));
}

void logMessage(int level, const char* format, ...)
{
    if (level > kLogThreshold)
        return;

    const std::string tag = std::string("Mirelth_") + levelLetter(level);

    std::array<char, kMaxMessageLength + 1> buffer{};
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (written < 0)
        buffer[0] = '\0';

    LogSinkHolder().sink->LogSinkWrite(tag.c_str(), buffer.data());
}

bool launchUrl(std::string url, std::string parameters)
{
    if (url.empty())
        return false;

    logMessage(LogLevelVerbose, "Open URL [%s]", url.c_str());

    if (!argumentSafe(url) || !argumentSafe(parameters))
        return false;

#if JUCE_WINDOWS
    // ShellExecute takes the path and the parameters apart; no shell parses them.
    return juce::Process::openDocument(toJuceString(url), toJuceString(parameters));
#else
    // A document opened by the desktop's handler takes no parameters of its own.
    return launchWithoutShell(url);
#endif
}

bool openUrl(std::string url, std::string parameters)
{
    try
    {
        return launchUrl(url, parameters);
    }
    catch (const std::exception&)
    {
        return false;
    }
}
