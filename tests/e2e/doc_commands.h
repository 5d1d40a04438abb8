// Finds the shell commands a reader is told to type in the README (Markdown) and the manual
// (groff ms source), so a test can run each as written from the project root.
//
// What counts as a command:
// - README: every command of a fenced block opened with ```sh (other fences, ``` alone or
//   ```json, hold output, synopses or files and are not run); every inline code span that
//   starts with "build/bin/orbelo-host ", also when it runs over a line break. A command in an
//   indented code block is an error, as it would not be run.
// - Manual: every command between .CS and .CE; every \f(CW...\fP span that starts with
//   "build/bin/orbelo-host ". Groff escapes are undone (\e, \-, \(dq, \&, \*[Sxxxxx] from the
//   string table); any other escape is an error, so nothing is run half-read.
// - In a block, a line ending in a backslash goes on on the next line, and a for, while, until
//   or if runs to its done or fi. Lines starting with # are comments; a comment right after a
//   command (or the command's own trailing comment) ending in "(exit N)" says the command
//   ends with N, where 0 is expected otherwise.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

struct DocCommand {
  std::string text;      // as bash reads it
  std::string where;     // file:line of its first line
  int expectedExit = 0;
};

struct DocError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<DocCommand> MarkdownCommands(const std::string& text, const std::string& file);
// strings: the string table, for \*[Sid] (id without the S).
std::vector<DocCommand> GroffCommands(const std::string& text, const std::string& file,
                                      const std::map<std::string, std::string>& strings);

}  // namespace e2e
