// The commands of the README and the manual run as written from the project root. They run in
// a root of their own: its entries link to the source tree's, its build/ to this build's
// folders, and its build/out starts empty, so what they write stays out of the tree, and a
// command that writes anywhere but into build/out or a temporary folder fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "doc_commands.h"
#include "shell_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The commands that cannot run here, by the start of their text.
struct Skip {
  // A prefix, not a whole command: SkipOf matches it with starts_with, so "build/bench/" covers
  // every binary under that folder and a single entry covers any arguments that follow.
  const char* start;
  const char* reason;
};
// The entries are checked in order and the first prefix that matches decides the reason printed,
// so a longer prefix placed after a shorter one that also matches would never be reached.
constexpr Skip kSkips[] = {
    {"bash scripts/run-example.sh", "a set-up script: it installs packages and builds"},
    {"bash scripts/build.sh", "a set-up script: it installs packages and builds"},
    {"bash scripts/test.sh", "a set-up script: it builds and runs this suite"},
    {"build/bench/", "a benchmark: minutes of timing, run by hand"},
    {"build/bin/orbelo-host command \"Orbelo Manual\"", "opens Manual.pdf in the desktop's PDF reader"},
    {"build/bin/orbelo-host command 1041519", "opens Manual.pdf in the desktop's PDF reader"},
};

// Returns the first entry whose start begins the command, or nullptr when none does; a null result
// is what sends the command to ProjectRoot::Run.
const Skip* SkipOf(const std::string& command) {
  for (const Skip& skip : kSkips)
    if (command.starts_with(skip.start)) return &skip;
  return nullptr;
}

// Keeps a failing command's log short enough to read in the failure message: a log of 5000
// characters becomes "..." followed by its last 3000 (characters 2000 to 4999), while one of 3000
// or fewer is returned whole.
std::string Tail(const std::string& log) {
  constexpr size_t kKeep = 3000;
  return log.size() > kKeep ? "..." + log.substr(log.size() - kKeep) : log;
}

class ProjectRoot {
 public:
  // base_ is declared before root_, so the temporary folder exists when root_ is initialised.
  // build/out is made before any link, so it is a real empty folder; the source tree's build and
  // the build tree's out are skipped so that neither link lands on the folders made here.
  ProjectRoot() : root_(base_.Path() / "root") {
    fs::create_directories(root_ / "build" / "out");
    for (const auto& entry : fs::directory_iterator(ORBELO_SOURCE_DIR))
      if (entry.path().filename() != "build") fs::create_symlink(entry.path(), root_ / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(ORBELO_BUILD_DIR))
      if (entry.path().filename() != "out") fs::create_symlink(entry.path(), root_ / "build" / entry.path().filename());
  }
  // Names in the root and in build/, where nothing may appear.
  std::set<std::string> Entries() const {
    // Lists only the top level of the root and of build/, and names under build/ get a "build/"
    // prefix so that the same file name in both places is told apart; anything written inside
    // build/out leaves both lists unchanged.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.insert(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(root_ / "build"))
      names.insert("build/" + entry.path().filename().string());
    return names;
  }

  // The exit code of the command run by bash in the root (128 + signal when killed), and its output.
  std::pair<int, std::string> Run(const std::string& command) const {
    // The command goes through a script file rather than the shell's command line, so its quotes,
    // backslash continuations and multi-line loops reach bash unchanged; the file is overwritten
    // on each call, and timeout stops a command that runs past 600 seconds.
    const fs::path script = base_.Path() / "command.sh";
    std::ofstream(script) << command << "\n";
    // pipefail: a failing command in front of a pipe fails the line.
    return RunShell("cd '" + root_.string() + "' && timeout 600 bash -o pipefail '" + script.string() + "'",
                    base_.Path() / "log.txt");
  }

 private:
  // Owns the temporary folder that holds the root, the script and the log.
  TempDir base_;
  fs::path root_;
};

// The commands run in document order in one shared root, so a later command can read what an
// earlier one wrote into build/out. An empty list fails at once, so an extractor that finds
// nothing cannot pass.
void RunAsWritten(const std::vector<DocCommand>& commands) {
  ASSERT_FALSE(commands.empty()) << "no command found";
  ProjectRoot root;
  std::set<std::string> entries = root.Entries();
  for (const DocCommand& c : commands) {
    // A skipped command is still printed with its location and reason, so the log shows which
    // documented commands went unchecked.
    if (const Skip* skip = SkipOf(c.text)) {
      std::cout << "skipped " << c.where << " (" << skip->reason << "): " << c.text << "\n";
      continue;
    }
    const auto [code, log] = root.Run(c.text);
    std::cout << c.where << ": exit " << code << "\n";
    // EXPECT rather than ASSERT, so a wrong exit code is reported and the remaining commands still
    // run.
    EXPECT_EQ(code, c.expectedExit) << c.where << ":\n" << c.text << "\n" << Tail(log);
    const std::set<std::string> now = root.Entries();
    for (const std::string& name : now)
      if (!entries.contains(name))
        ADD_FAILURE() << c.where << ":\n" << c.text << "\nwrote " << name << " into the project root, not into build/out";
    // The snapshot moves on after every command, so each stray name is reported once, against the
    // command that made it; names that disappear are not reported.
    entries = now;
  }
}

TEST(DocumentedCommands, ReadmeRunsAsWritten) {
  // The label passed here becomes the prefix of every location, e.g. "README.md:12".
  RunAsWritten(MarkdownCommands(Slurp(fs::path(ORBELO_SOURCE_DIR) / "README.md"), "README.md"));
}

TEST(DocumentedCommands, ManualRunsAsWritten) {
  // Every value in the table must be a JSON string, or get<std::string> throws. As the groff case
  // below shows, ids are stored without the S that the manual's \*[S...] references put in front
  // of them.
  const nlohmann::json table = nlohmann::json::parse(Slurp(fs::path(ORBELO_SOURCE_DIR) / "res" / "strings.json"));
  std::map<std::string, std::string> strings;
  for (const auto& [id, text] : table.items()) strings[id] = text.get<std::string>();
  RunAsWritten(GroffCommands(Slurp(fs::path(ORBELO_SOURCE_DIR) / "doc" / "Manual.ms"), "doc/Manual.ms", strings));
}

// What the extractors find in small documents.
struct ExtractCase {
  const char* name;
  bool groff;
  const char* text;
  // Each expected command holds its text, "doc:N" where N is the 1-based line on which the command
  // starts, and its exit code. That code is 0 unless an "(exit N)" note follows the command,
  // either at the end of the same line or on a comment line after it.
  std::vector<DocCommand> expected;
};

// gtest prints a parameter through this overload, so a failure names the case instead of dumping
// its bytes.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

// Read from the expected results: only ```sh fences run; continuation lines keep their
// backslash-newline but lose their indentation; an inline span broken over a line joins with one
// space; in groff, \e gives a backslash, \- a hyphen, \& vanishes, \(dq becomes a quote and
// \*[S10002] becomes its table text.
const ExtractCase kExtractCases[] = {
    {"sh_block_with_continuation_and_exit_note",
     false,
     "Intro.\n\n```sh\nbuild/bin/orbelo-host render a.json -o build/out/a.png \\\n  --width 8\n"
     "# render: no (exit 2)\nmkdir -p build/out   # a folder\n```\n",
     {{"build/bin/orbelo-host render a.json -o build/out/a.png \\\n--width 8", "doc:4", 2},
      {"mkdir -p build/out   # a folder", "doc:7", 0}}},
    {"trailing_exit_note_and_loop",
     false,
     "  ```sh\n  cat x > /dev/full   # cannot write (exit 1)\n  for s in A B; do\n    echo $s\n  done\n  ```\n",
     {{"cat x > /dev/full   # cannot write (exit 1)", "doc:2", 1}, {"for s in A B; do\necho $s\ndone", "doc:3", 0}}},
    {"other_fences_are_not_run",
     false,
     "```\nbuild/bin/orbelo-host help\n```\n```json\n{}\n```\n```sh\n# only a comment (exit 3)\n```\n",
     {}},
    {"inline_spans_over_a_line_break",
     false,
     "Run `build/bin/orbelo-host menu` or `build/bin/orbelo-host command X\n  --sub 1000` but not\n"
     "`build/bin/orbelo-host` alone nor `bash scripts/fuzz.sh 600`; ``build/bin/orbelo-host describe `x` tag``.\n"
     "```\n`build/bin/orbelo-host in a fence`\n```\n",
     {{"build/bin/orbelo-host menu", "doc:1", 0},
      {"build/bin/orbelo-host command X --sub 1000", "doc:1", 0},
      {"build/bin/orbelo-host describe `x` tag", "doc:3", 0}}},
    {"groff_block_and_inline",
     true,
     ".PP\nText \\f(CWbuild/bin/orbelo-host\nmenu\\fP and \\f(CWrender SCENE\\fP.\n.CS\n.ft CW\n"
     "build/bin/orbelo-host command \"\\*[S10002]\" \\e\n  --select cam \\-o build/out/\\&d.json\n"
     "echo \\(dqdone\\(dq\n.CE\n",
     {{"build/bin/orbelo-host menu", "doc:2", 0},
      {"build/bin/orbelo-host command \"Orbelo Fulldome Camera\" \\\n--select cam -o build/out/d.json", "doc:6", 0},
      {"echo \"done\"", "doc:8", 0}}},
};

class Extract : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(Extract, FindsTheCommandsAReaderTypes) {
  const ExtractCase& c = GetParam();
  // The table holds only the one id that the groff case uses.
  const std::map<std::string, std::string> strings{{"10002", "Orbelo Fulldome Camera"}};
  const std::vector<DocCommand> found = c.groff ? GroffCommands(c.text, "doc", strings) : MarkdownCommands(c.text, "doc");
  // The sizes are asserted first, so the loop below never indexes past either vector.
  ASSERT_EQ(found.size(), c.expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].text, c.expected[i].text);
    EXPECT_EQ(found[i].where, c.expected[i].where);
    EXPECT_EQ(found[i].expectedExit, c.expected[i].expectedExit);
  }
}

// The case names consist only of letters and underscores, which gtest needs in generated test
// names.
INSTANTIATE_TEST_SUITE_P(Documents, Extract, ::testing::ValuesIn(kExtractCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
  const char* name;
  bool groff;
  const char* text;
  // The whole message, location included, must match exactly.
  const char* error;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Most errors point at the line that holds the offending command; an unclosed .CS points at the
// .CS line itself.
const MalformedCase kMalformedCases[] = {
    {"unclosed_fence", false, "a\n```sh\nbuild/bin/orbelo-host menu\n", "doc:2: the fence is never closed"},
    {"continuation_past_the_block", false, "```sh\nmkdir -p \\\n```\n", "doc:2: the command does not end in its block"},
    {"loop_without_done", false, "```sh\nfor s in A; do\n  echo $s\n```\n", "doc:2: the command does not end in its block"},
    {"groff_escape_unknown", true, ".CS\nbuild/bin/orbelo-host \\fBmenu\n.CE\n", "doc:2: the escape \\fBm in a command"},
    {"groff_string_unknown", true, ".CS\necho \\*[S99]\n.CE\n", "doc:2: unknown string *[S99]"},
    {"groff_block_unclosed", true, ".CS\necho\n", "doc:1: .CS without .CE"},
    {"indented_command", false, "Try it:\n\n    orbelo-host render a.json -o a.png\n",
     "doc:3: a command in an indented block; put it in a ```sh block"},
};

class ExtractRefuses : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ExtractRefuses, WhatItCannotRead) {
  const MalformedCase& c = GetParam();
  try {
    // The result is discarded: the only question is whether a DocError is thrown and what its
    // message says.
    c.groff ? GroffCommands(c.text, "doc", {}) : MarkdownCommands(c.text, "doc");
    ADD_FAILURE() << "no error";
  } catch (const DocError& e) {
    EXPECT_EQ(std::string(e.what()), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, ExtractRefuses, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
