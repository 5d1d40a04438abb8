/*
 * Checks two things: how logMessage filters and formats lines, and how openUrl and launchUrl hand
 * documents and URLs to xdg-open. Log tests swap in a CapturingSink, which records each line the
 * logger writes and puts the previous sink back when it goes out of scope. The default-sink tests
 * capture stdout and stderr instead, because with ORBELO_LEGACY_API set the lines go to stdout and
 * otherwise to stderr. The launch tests use LaunchTest, which puts a recording xdg-open first on
 * PATH and moves each case into a fresh working folder. Shell words in a target would leave a file
 * M in that folder, and the recorder's argv.txt shows exactly what arrived.
 */
#include "DocumentOpener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// One sink call. Both texts are copied into std::string, so they stay valid after the logger's
// buffers are gone.
struct CapturedLine
{
    std::string tag;
    std::string message;
};

// Installs itself as the log sink for its lifetime and puts the previous one back.
class CapturingSink final : public LogSink
{
public:
    // The current sink is saved before this one replaces it. Sinks therefore nest, and the
    // destructors restore them in reverse order.
    CapturingSink() : previous_(LogSinkHolder().sink) { LogSinkHolder().sink = this; }
    ~CapturingSink() override { LogSinkHolder().sink = previous_; }

    // Each write adds exactly one entry, so the tests count entries to see whether a line was
    // written or dropped.
    void LogSinkWrite(const char* tag, const char* message) override { lines.push_back({tag, message}); }

    std::vector<CapturedLine> lines;

private:
    LogSink* previous_;
};

// A logger level and the tag it should produce.
struct LevelCase
{
    int level;
    std::optional<std::string> tag; // nullopt: the line is dropped
};

#if ORBELO_LEGACY_API
// With ORBELO_LEGACY_API set, only levels up to 1 pass the threshold. Negative levels, INT_MIN
// included, get the '?' tag instead of being rejected, and INT_MAX is simply dropped.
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
        // A fresh sink per case, so a line from an earlier level cannot be counted for this one.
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

// No CapturingSink is installed, so the default sink writes the line as tag, " >- ", message and a
// newline to one stream, and nothing to the other.
TEST(LogMessage, DefaultSinkWritesTagSeparatorMessageAndNewline)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
#if ORBELO_LEGACY_API
    // Level 1 here because level 2 is below the legacy threshold and would print nothing.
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
    // The multi-byte UTF-8 text must reach the stream byte for byte, with no escaping or
    // re-encoding.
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
    // Lengths on both sides of the cut: 4095 and 4096 come through whole, while 4097 and 5000 keep
    // only their first 4096 characters.
    for (const std::size_t length : {4095u, 4096u, 4097u, 5000u})
    {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string text;
        // The letters cycle a to z, so a cut at the wrong offset produces a different string, not
        // just a shorter one.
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
    // A format with no conversions is written as it stands, at level 1 with the W tag.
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
    // Both entry points refuse an empty string without printing or logging anything.
    EXPECT_FALSE(openUrl("", ""));
    EXPECT_FALSE(launchUrl("", ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(sink.lines.empty());
}

// A scratch folder per test, and a PATH whose first entry holds a fake
// xdg-open that records its arguments, so that no desktop handler is ever
// started. The working directory, PATH and the folder are put back after the test.
class LaunchTest : public testing::Test
{
protected:
    // The root is named after the process id and the test name, so parallel runs and separate
    // tests never share a folder. Any leftover from a run that stopped early is removed first.
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                ("orbelo_doc_opener_" + std::to_string(::getpid()) + "_" + test->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "bin");
        // The recorder is installed as xdg-open, and only in root_/bin.
        writeRecorder(fakeXdgOpen());

        // The working directory is saved because enterNewFolder changes it. TearDown goes back to
        // it before deleting the root.
        previousFolder_ = std::filesystem::current_path();
        std::string path = (root_ / "bin").string();
        // PATH may be unset. previousPath_ then stays empty, and TearDown unsets PATH again
        // instead of setting it to an empty string.
        if (const char* previous = std::getenv("PATH"))
        {
            previousPath_ = previous;
            // The fake's folder comes first, so a PATH lookup for xdg-open finds the recorder
            // before any real one.
            path += ":" + *previousPath_;
        }
        ::setenv("PATH", path.c_str(), 1);
    }

    void TearDown() override
    {
        // The steps undo SetUp in reverse: working directory, then PATH, then the scratch tree.
        std::filesystem::current_path(previousFolder_);
        if (previousPath_)
            ::setenv("PATH", previousPath_->c_str(), 1);
        else
            ::unsetenv("PATH");
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path fakeXdgOpen() const { return root_ / "bin" / "xdg-open"; }

    // A fresh folder that becomes the working directory, so that a command a
    // shell wrongly ran would leave its relative marker file M in it.
    std::filesystem::path enterNewFolder()
    {
        // folders_ counts up, so each call in a test gets its own folder: case0, case1 and so on.
        const auto folder = root_ / ("case" + std::to_string(folders_++));
        // create_directory, not create_directories: the root already exists, and a name that is
        // already taken would be reused, not treated as an error.
        std::filesystem::create_directory(folder);
        std::filesystem::current_path(folder);
        return folder;
    }

    static void writeScript(const std::filesystem::path& path, const std::string& body)
    {
        // The shebang line lets the file be executed directly.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // owner_all replaces the mode with read, write and execute for the owner, so the script
        // can run.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // Writes the path it was started by and then each argument, one a line,
    // into argv.txt in its working directory.
    static void writeRecorder(const std::filesystem::path& path)
    {
        // The list goes to argv.part first and is then renamed to argv.txt. recordedArguments
        // polls for argv.txt to exist, so it never reads a half-written list.
        writeScript(path, "printf '%s\\n' \"$0\" \"$@\" > argv.part && mv argv.part argv.txt");
    }

    std::filesystem::path root_;

private:
    std::filesystem::path previousFolder_;
    std::optional<std::string> previousPath_;
    int folders_ = 0;
};

bool waitUntil(const std::function<bool()>& condition)
{
    // Polls every 10 ms for up to 10 s. Past the deadline it returns false without checking the
    // condition once more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The lines a recorder wrote in folder, once it has written them.
std::optional<std::vector<std::string>> recordedArguments(const std::filesystem::path& folder)
{
    const auto record = folder / "argv.txt";
    // No record within the wait means the launcher never ran xdg-open in this folder, and the
    // caller gets nullopt.
    if (!waitUntil([&] { return std::filesystem::exists(record); }))
        return std::nullopt;
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Long enough for a command that a shell wrongly started to have run.
void waitForStrayChildren()
{
    // A file that should never appear cannot be polled for, so the tests sleep this long before
    // checking that it is absent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The fields of a /proc/<pid>/stat line after the command name: state,
// parent, process group, session, ...
std::vector<std::string> statFields(const std::string& stat)
{
    // The name is found by the last ')', not the first, because a command name may itself contain
    // spaces or parentheses. For example, "42 (a b) S 1 42 42" gives {"S", "1", "42", "42"}, where
    // index 3 is the session.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(nameEnd + 1));
    return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
}

// The state of a process ("Z" for one that has ended but is not reaped), or
// nothing when there is no such process.
std::string processState(pid_t pid)
{
    // For a process that no longer exists the file does not open, getline leaves stat empty, and
    // no ')' is found. The function then returns "".
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto fields = statFields(stat);
    return fields.empty() ? std::string() : fields[0];
}

// What the test writes before opening the target: a plain text file, a script that touches M, or
// nothing at all for a URL.
enum class Target
{
    File,
    Executable,
    Url,
};

struct DocumentCase
{
    const char* name;
    std::string target;
    Target kind;
    // A relative case is opened by bare name from the working folder, and xdg-open must receive it
    // with "./" in front.
    bool relative = false;
};

// Each target holds characters a shell would act on. If any of them were interpreted, M would
// appear in the case's folder. The blank and tab cases check that the name stays one argument.
const std::vector<DocumentCase> kDocumentCases = {
    {"semicolon", "doc;touch M", Target::File},
    {"ampersand", "doc&touch M", Target::File},
    {"bar", "doc|touch M", Target::File},
    {"greater-than", "doc>M", Target::File},
    {"double quotes", "doc\";touch M;\"", Target::File},
    {"dollar", "doc$(touch M)", Target::File},
    {"backticks", "doc`touch M`", Target::File},
    {"tab", "doc\ttouch M", Target::File},
    {"blanks", "my doc.txt", Target::File},
    {"relative name with a leading dash", "-doc", Target::File, true},
    {"relative name that looks like a URL", "http:doc", Target::File, true},
    {"executable bit, as files from FAT, SMB or zip archives have", "Manual.pdf", Target::Executable},
    {"executable script with shell words in its name", "run;touch M", Target::Executable},
    {"relative executable with a leading dash", "-run", Target::Executable, true},
    {"https URL", "https://example.com/a?b=1&c=2;touch M|x>M", Target::Url},
    {"mailto URL", "mailto:someone@example.com?subject=a b;touch M", Target::Url},
    {"file URL", "file:///nonexistent/$(touch M)", Target::Url},
};

TEST_F(LaunchTest, DocumentsAndUrlsGoToXdgOpenAsOneArgument)
{
    std::vector<std::filesystem::path> folders;
    for (const auto& c : kDocumentCases)
    {
        SCOPED_TRACE(c.name);
        const auto folder = enterNewFolder();
        folders.push_back(folder);
        std::string url = c.target;
        // The "./" prefix stops xdg-open from reading "-doc" as an option and "http:doc" as a URL.
        std::string handedOn = c.relative ? "./" + c.target : c.target;
        if (c.kind == Target::File)
            std::ofstream(folder / c.target) << "text";
        // A script that would leave its marker if it were run instead of opened.
        if (c.kind == Target::Executable)
            writeScript(folder / c.target, "touch M");
        // Absolute cases use the full path both as the input and as the expected argument. URLs
        // and relative names stay as written.
        if (c.kind != Target::Url && !c.relative)
            url = handedOn = (folder / c.target).string();

        // Documents take no parameters; these must not reach anything either.
        ASSERT_TRUE(openUrl(url, "; touch M"));
        // An executable must be opened as a document, not run. Waiting gives a wrongly started
        // script time to create M before the final check.
        if (c.kind == Target::Executable)
            waitForStrayChildren();
        const auto recorded = recordedArguments(folder);
        ASSERT_TRUE(recorded) << "xdg-open did not run";
        // Exactly two lines are expected: $0, which is the fake's full path and proves the PATH
        // lookup found it, and the target as a single argument. The "; touch M" parameters must
        // not appear.
        EXPECT_EQ(*recorded, (std::vector<std::string>{fakeXdgOpen().string(), handedOn}));
    }
    // One more wait, then every case's folder is checked for the marker.
    waitForStrayChildren();
    for (std::size_t i = 0; i < folders.size(); ++i)
        EXPECT_FALSE(std::filesystem::exists(folders[i] / "M")) << kDocumentCases[i].name;
}

TEST_F(LaunchTest, MissingFileAnswersFalseAndStartsNothing)
{
    const auto folder = enterNewFolder();
    // The sink shows that a refused file logs nothing at the current threshold.
    CapturingSink sink;
    // Missing absolute and relative names, plus strings whose text before the colon is not a
    // scheme under RFC 3986 (empty, starting with a digit, containing a slash, or behind "./").
    // All of them are looked up as files, find nothing, and start no process.
    for (const std::string url : {"/nonexistent-orbelo/file.txt", "missing.txt", "missing;touch M",
                                  "no-scheme/with:colon", ":leading-colon", "1abc:def", "./http://example.com"})
    {
        SCOPED_TRACE(url);
        EXPECT_FALSE(launchUrl(url, ""));
        EXPECT_FALSE(openUrl(url, "; touch M"));
    }
    waitForStrayChildren();
    EXPECT_FALSE(std::filesystem::exists(folder / "argv.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "M"));
    EXPECT_TRUE(sink.lines.empty()) << "the verbose line is under the threshold";
}

TEST_F(LaunchTest, FolderOrFifoIsNoDocumentAndStartsNothing)
{
    const auto folder = enterNewFolder();
    // A folder named like a document.
    std::filesystem::create_directory(folder / "Manual.pdf");
    // A named pipe with a document's extension, readable and writable only by the owner. Like the
    // folder above, it exists but is not a regular file, and both calls must return false.
    ASSERT_EQ(::mkfifo((folder / "pipe.pdf").c_str(), 0600), 0);
    for (const auto& url : {folder / "Manual.pdf", folder / "pipe.pdf"})
    {
        SCOPED_TRACE(url.string());
        EXPECT_FALSE(launchUrl(url.string(), ""));
        EXPECT_FALSE(openUrl(url.string(), ""));
    }
    waitForStrayChildren();
    EXPECT_FALSE(std::filesystem::exists(folder / "argv.txt"));
}

TEST_F(LaunchTest, NulAndLineBreaksAreRefusedEvenForARealProgram)
{
    const auto folder = enterNewFolder();
    const auto tool = (folder / "tool").string();
    // Real executables exist under the clean name and under the names with \n and \r. The refusal
    // therefore comes from the control characters, not from a missing file.
    writeRecorder(tool);
    writeRecorder(folder / "tool\ntouch M");
    writeRecorder(folder / "tool\rx");

    const struct
    {
        const char* name;
        std::string url;
        std::string parameters;
    } cases[] = {
        {"newline in the path", tool + "\ntouch M", ""},
        {"carriage return in the path", tool + "\rx", ""},
        {"nul in the path", tool + std::string("\0x", 2), ""},
        {"newline in the parameters", tool, "a\ntouch M"},
        {"carriage return in the parameters", tool, "a\rb"},
        {"nul in the parameters", tool, std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(launchUrl(c.url, c.parameters));
        EXPECT_FALSE(openUrl(c.url, c.parameters));
    }
    waitForStrayChildren();
    EXPECT_FALSE(std::filesystem::exists(folder / "argv.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "M"));
}

TEST_F(LaunchTest, WithoutXdgOpenDocumentsAndUrlsAnswerFalse)
{
    const auto folder = enterNewFolder();
    std::filesystem::create_directory(root_ / "empty");
    ::setenv("PATH", (root_ / "empty").string().c_str(), 1);
    std::ofstream(folder / "doc.txt") << "text";

    EXPECT_FALSE(launchUrl((folder / "doc.txt").string(), ""));
    EXPECT_FALSE(launchUrl("https://example.com/", ""));
}

TEST_F(LaunchTest, DoesNotWaitForTheProgramToEnd)
{
    const auto folder = enterNewFolder();
    // The fake xdg-open keeps running for two seconds before writing "done".
    writeScript(fakeXdgOpen(), "sleep 2; touch done");
    std::ofstream(folder / "doc.txt") << "text";

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(launchUrl((folder / "doc.txt").string(), ""));
    // The call returns well before the script finishes, and "done" is still missing, so launchUrl
    // did not wait for the child to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(std::filesystem::exists(folder / "done"));
}

// The handler started from the host must not die with it when the host's
// terminal sends its signals, so it leads a session of its own.
TEST_F(LaunchTest, StartedProgramLeadsItsOwnSession)
{
    const auto folder = enterNewFolder();
    // The script records its own pid and then its /proc stat line, using the same part-then-rename
    // step as the recorder.
    writeScript(fakeXdgOpen(), "echo $$ > stat.part && cat /proc/$$/stat >> stat.part && mv stat.part stat.txt");
    std::ofstream(folder / "doc.txt") << "text";

    ASSERT_TRUE(launchUrl((folder / "doc.txt").string(), ""));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(folder / "stat.txt"); }));
    std::ifstream in(folder / "stat.txt");
    std::string pid;
    std::string stat;
    std::getline(in, pid);
    std::getline(in, stat);
    const auto fields = statFields(stat);
    // Field 3 is the session id. It must equal the child's pid, making the child a session leader,
    // and differ from the test process's session.
    ASSERT_GE(fields.size(), 4u) << stat;
    EXPECT_EQ(fields[3], pid);
    EXPECT_NE(fields[3], std::to_string(::getsid(0)));
}

TEST_F(LaunchTest, EndedProgramsAreReapedByTheNextLaunch)
{
    const auto folder = enterNewFolder();
    writeScript(fakeXdgOpen(), "echo $$ > pid.part && mv pid.part pid.txt");
    const auto document = (folder / "doc.txt").string();
    std::ofstream(document) << "text";

    // The lambda returns 0 on any failure: the launch failing, no pid file, or the child never
    // becoming a zombie.
    const auto launchAndWaitForEnd = [&]() -> pid_t {
        // The old pid file is removed first, so waitUntil sees only the file this launch's child
        // writes.
        std::filesystem::remove(folder / "pid.txt");
        if (!launchUrl(document, "") || !waitUntil([&] { return std::filesystem::exists(folder / "pid.txt"); }))
            return 0;
        pid_t pid = 0;
        std::ifstream(folder / "pid.txt") >> pid;
        // Waiting for "Z" proves that the child has exited and that nobody has reaped it yet.
        return waitUntil([&] { return processState(pid) == "Z"; }) ? pid : 0;
    };

    std::vector<pid_t> ended;
    for (int i = 0; i < 3; ++i)
    {
        const pid_t pid = launchAndWaitForEnd();
        ASSERT_NE(pid, 0) << "the program did not run and end";
        ended.push_back(pid);
    }
    // The fourth launch must reap the three zombies left by the earlier launches, so none of them
    // is still in state Z afterwards.
    ASSERT_NE(launchAndWaitForEnd(), 0);
    for (const pid_t pid : ended)
        EXPECT_NE(processState(pid), "Z") << pid;
}

}
