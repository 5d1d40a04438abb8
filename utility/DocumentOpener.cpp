#include "DocumentOpener.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>

namespace
{
#if ORBELO_LEGACY_API
constexpr int kLogThreshold = LogLevelWarning;
#else
constexpr int kLogThreshold = LogLevelInfo;
#endif

constexpr std::size_t kMaxMessageLength = 4096;

// Process::openDocument hands the path to /bin/sh inside double quotes; these
// characters keep their meaning there (or end the argument) and must never
// reach it.
constexpr std::string_view kShellUnsafe{"\"$`\\\n\r\0", 7};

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

bool shellSafe(std::string_view text)
{
    return text.find_first_of(kShellUnsafe) == std::string_view::npos;
}

juce::String toJuceString(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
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

    if (!shellSafe(url) || !shellSafe(parameters))
        return false;

    return juce::Process::openDocument(toJuceString(url), toJuceString(parameters));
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
