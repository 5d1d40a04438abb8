#include "DocumentOpener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct CapturedLine
{
    std::string tag;
    std::string message;
};

// Installs itself as the log sink for its lifetime and puts the previous one back.
class CapturingSink final : public LogSink
{
public:
    CapturingSink() : previous_(LogSinkHolder().sink) { LogSinkHolder().sink = this; }
    ~CapturingSink() override { LogSinkHolder().sink = previous_; }

    void LogSinkWrite(const char* tag, const char* message) override { lines.push_back({tag, message}); }

    std::vector<CapturedLine> lines;

private:
    LogSink* previous_;
};

std::filesystem::path markerPath(const std::string& name)
{
    return std::filesystem::temp_directory_path() /
           ("orbelo_doc_opener_" + std::to_string(::getpid()) + "_" + name);
}

// openDocument forks the shell; give a wrongly launched command time to run.
void waitForStrayChildren()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

struct LevelCase
{
    int level;
    std::optional<std::string> tag; // nullopt: the line is dropped
};

#if ORBELO_LEGACY_API
const std::vector<LevelCase> kLevelCases = {
    {INT_MIN, "Mirelth_?"}, {-1, "Mirelth_?"}, {0, "Mirelth_E"}, {1, "Mirelth_W"},
    {2, std::nullopt},      {3, std::nullopt}, {4, std::nullopt}, {INT_MAX, std::nullopt},
};
#else
const std::vector<LevelCase> kLevelCases = {
    {INT_MIN, "Mirelth_?"}, {-1, "Mirelth_?"}, {0, "Mirelth_E"},    {1, "Mirelth_W"},
    {2, "Mirelth_I"},       {3, std::nullopt}, {4, std::nullopt}, {INT_MAX, std::nullopt},
};
#endif

TEST(LogMessage, ThresholdAndLevelLetters)
{
    for (const auto& c : kLevelCases)
    {
        SCOPED_TRACE("level " + std::to_string(c.level));
        CapturingSink sink;
        logMessage(c.level, "level %d", c.level);
        if (!c.tag)
        {
            EXPECT_TRUE(sink.lines.empty());
            continue;
        }
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0].tag, *c.tag);
        EXPECT_EQ(sink.lines[0].message, "level " + std::to_string(c.level));
    }
}

TEST(LogMessage, DefaultSinkWritesTagSeparatorMessageAndNewline)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
#if ORBELO_LEGACY_API
    logMessage(1, "%d", 5);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Mirelth_W >- 5\n");
    EXPECT_EQ(err, "");
#else
    logMessage(2, "%d", 5);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "Mirelth_I >- 5\n");
    EXPECT_EQ(out, "");
#endif
}

TEST(LogMessage, DefaultSinkKeepsUtf8Text)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logMessage(0, "%s", "caf\xc3\xa9 \xe2\x86\x92 ok");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
#if ORBELO_LEGACY_API
    EXPECT_EQ(out, "Mirelth_E >- caf\xc3\xa9 \xe2\x86\x92 ok\n");
#else
    EXPECT_EQ(err, "Mirelth_E >- caf\xc3\xa9 \xe2\x86\x92 ok\n");
#endif
}

TEST(LogMessage, MessageIsCutAt4096Characters)
{
    for (const std::size_t length : {4095u, 4096u, 4097u, 5000u})
    {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(static_cast<char>('a' + i % 26));

        CapturingSink sink;
        logMessage(0, "%s", text.c_str());
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0].message, text.substr(0, 4096));
    }
}

TEST(LogMessage, FormatWithoutConversionsIsWrittenUnchanged)
{
    CapturingSink sink;
    logMessage(1, "plain words, no conversions");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].tag, "Mirelth_W");
    EXPECT_EQ(sink.lines[0].message, "plain words, no conversions");
}

TEST(OpenUrl, EmptyUrlIsRefusedSilently)
{
    CapturingSink sink;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(openUrl("", ""));
    EXPECT_FALSE(launchUrl("", ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(sink.lines.empty());
}

struct UnsafeCase
{
    const char* name;
    std::string url;
    std::string parameters;
    std::filesystem::path marker; // created by the shell if the text ever reached it
};

std::vector<UnsafeCase> unsafeCases()
{
    const auto q = markerPath("quote");
    const auto d = markerPath("dollar");
    const auto b = markerPath("backtick");
    const auto s = markerPath("backslash");
    const auto n = markerPath("newline");
    const auto pd = markerPath("param_dollar");
    const auto pb = markerPath("param_backtick");
    // A document path is double-quoted on the shell line; an executable path
    // gets its parameters appended bare.
    return {
        {"double quote", "/tmp/orbelo_x\";touch " + q.string() + ";\"y", "", q},
        {"dollar", "/tmp/orbelo_x$(touch " + d.string() + ")", "", d},
        {"backtick", "/tmp/orbelo_x`touch " + b.string() + "`", "", b},
        {"backslash", "/tmp/orbelo_x;touch " + s.string() + ";\\", "", s},
        {"newline", "/tmp/orbelo_x\ntouch " + n.string(), "", n},
        {"carriage return", "/tmp/orbelo_x\rdoc", "", {}},
        {"nul", std::string("/tmp/orbelo_x\0doc", 17), "", {}},
        {"dollar in parameters", "/bin/true", "$(touch " + pd.string() + ")", pd},
        {"backtick in parameters", "/bin/true", "`touch " + pb.string() + "`", pb},
        {"backslash in parameters", "/bin/true", "a\\b", {}},
        {"double quote in parameters", "/bin/true", "\"", {}},
        {"newline in parameters", "/bin/true", "a\nb", {}},
    };
}

TEST(LaunchUrl, ShellSpecialCharactersAreRefusedAndNothingRuns)
{
    const auto cases = unsafeCases();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(launchUrl(c.url, c.parameters));
        EXPECT_FALSE(openUrl(c.url, c.parameters));
    }
    waitForStrayChildren();
    for (const auto& c : cases)
    {
        if (c.marker.empty())
            continue;
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(std::filesystem::exists(c.marker)) << c.marker;
        std::filesystem::remove(c.marker);
    }
}

// Success path through an executable that starts nothing else: touch creates
// the file named in the parameters. Documents are not opened here, since that
// would start the desktop's handler.
TEST(LaunchUrl, SafeExecutableRunsWithItsParameters)
{
    const auto marker = markerPath("launched");
    std::filesystem::remove(marker);
    ASSERT_TRUE(launchUrl("/usr/bin/touch", marker.string()));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
}
}
