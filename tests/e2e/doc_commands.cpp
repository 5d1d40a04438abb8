/*
 * Turns the README's Markdown and the manual's groff source into the shell commands a test runs,
 * each with its file:line and expected exit code. Both readers split the text into lines and hand
 * each ```sh block or .CS/.CE block to SplitBlock. Everything else goes into a prose string that
 * keeps one line per source line, so LineAt can number the inline spans found in it afterwards.
 * Inline spans are collected after all blocks, so InDocumentOrder sorts the result by line at the
 * end. Malformed input, such as an unclosed fence, an unknown escape or an unfinished command,
 * throws DocError naming the place.
 */
#include "doc_commands.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

namespace e2e {
namespace {

struct Line {
  int number = 0;
  std::string text;
};

// Strips blanks at both ends and a trailing carriage return, so CRLF files read the same; a line
// of blanks gives an empty string.
std::string Trim(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(" \t\r");
  return std::string(s.substr(begin, end - begin + 1));
}

// getline drops each newline; a final line without one is still kept, and a trailing newline adds
// no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file:line form that InDocumentOrder parses back after the last colon.
std::string Place(const std::string& file, int line) { return file + ":" + std::to_string(line); }

// N of a line whose comment ends in "(exit N)", else -1.
int ExitNote(const std::string& line) {
  const std::string t = Trim(line), open = "(exit ";
  const size_t note = t.rfind(open);
  // The note must end the line and follow a '#': find gives npos when there is no '#', which is
  // larger than any position, so a note outside a comment is rejected.
  if (note == std::string::npos || t.find('#') > note || !t.ends_with(')')) return -1;
  const size_t first = note + open.size();
  const std::string digits = t.substr(first, t.size() - 1 - first);
  const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  // One to three digits only, which keeps stoi in range; "# fails (exit 2)" gives 2, while
  // "(exit)" or "(exit -1)" gives -1.
  if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), digit)) return -1;
  return std::stoi(digits);
}

std::string FirstWord(const std::string& line) { return line.substr(0, line.find_first_of(" \t;")); }

// How much a line opens (for, while, until, if) or closes (done, fi) of a compound command.
int Nesting(const std::string& line) {
  const std::string first = FirstWord(line);
  // "for f in *; do" opens 1; "for f in *; do echo $f; done" opens and closes, giving 0; a lone
  // "done" gives -1.
  int depth = (first == "for" || first == "while" || first == "until" || first == "if") ? 1 : 0;
  const bool endsClosed = line.ends_with("; done") || line.ends_with("; fi");
  if (first == "done" || first == "fi" || endsClosed) --depth;
  return depth;
}

// The commands of one block of lines, each with its expected exit code.
std::vector<DocCommand> SplitBlock(const std::vector<Line>& lines, const std::string& file) {
  std::vector<DocCommand> out;
  DocCommand current;
  bool open = false;
  int depth = 0;
  for (const Line& line : lines) {
    const std::string t = Trim(line.text);
    if (!open) {
      if (t.empty()) continue;
      if (t[0] == '#') {
        // A comment line between commands can carry the exit note of the command just finished;
        // notes before the first command are ignored.
        if (const int code = ExitNote(t); code >= 0 && !out.empty()) out.back().expectedExit = code;
        continue;
      }
      // The command's place is the line of its first line, and its exit code defaults to 0.
      current = {t, Place(file, line.number), 0};
      open = true;
      depth = 0;
    } else {
      // Continuation lines are joined with a newline and keep their trailing backslash, so bash
      // reads them as one command.
      current.text += "\n" + t;
    }
    depth += Nesting(t);
    // A command ends on a line without a trailing backslash once every for, while, until or if it
    // opened is closed.
    if (!t.ends_with('\\') && depth <= 0) {
      // A note on the command's last line sets the code here; a comment line after it can still
      // replace it.
      if (const int code = ExitNote(t); code >= 0) current.expectedExit = code;
      out.push_back(current);
      open = false;
    }
  }
  // The block ended inside a command, e.g. its last line ends in a backslash or a loop has no
  // done.
  if (open) throw DocError(current.where + ": the command does not end in its block");
  return out;
}

// A span's text as one line: a line break and the blanks around it become one space.
std::string OneLine(const std::string& span) {
  std::string out;
  for (const std::string& part : SplitLines(span)) {
    const std::string t = Trim(part);
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

bool IsHostCommand(const std::string& text) { return text.starts_with("build/bin/orbelo-host "); }

int LineAt(const std::string& text, size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

size_t RunLength(const std::string& text, size_t at, char c) {
  size_t end = at;
  while (end < text.size() && text[end] == c) ++end;
  return end - at;
}

// Inline code spans of Markdown prose that hold an orbelo-host command.
void InlineMarkdownCommands(const std::string& prose, const std::string& file, std::vector<DocCommand>& out) {
  size_t at = 0;
  // An opening run of n backticks closes only at a run of exactly n; longer or shorter runs in
  // between are skipped whole.
  while ((at = prose.find('`', at)) != std::string::npos) {
    const size_t n = RunLength(prose, at, '`');
    size_t close = at + n;
    while ((close = prose.find('`', close)) != std::string::npos && RunLength(prose, close, '`') != n)
      close += RunLength(prose, close, '`');
    const std::string span = close == std::string::npos ? "" : prose.substr(at + n, close - at - n);
    // A span ends with its paragraph.
    if (close == std::string::npos || span.find("\n\n") != std::string::npos) {
      // An unmatched opener, or a span that crosses a blank line, is treated as literal backticks
      // and the scan goes on after it.
      at += n;
      continue;
    }
    // Only spans that start with the host command are kept, placed at the line of their opening
    // backtick.
    if (const std::string text = OneLine(span); IsHostCommand(text)) out.push_back({text, Place(file, LineAt(prose, at)), 0});
    at = close + n;
  }
}

// Groff text as it prints, for the escapes a command can hold.
std::string Unescape(const std::string& s, const std::map<std::string, std::string>& strings, const std::string& where) {
  std::string out;
  // Each branch moves i to the escape's last character and the loop's ++i steps past it; for \(dq,
  // i += 3 lands on the q.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    const std::string rest = s.substr(i + 1);
    if (rest.starts_with("e")) {
      out += '\\';
      i += 1;
    } else if (rest.starts_with("-")) {
      out += '-';
      i += 1;
    } else if (rest.starts_with("&")) {
      // \& is a zero-width mark and prints nothing.
      i += 1;
    } else if (rest.starts_with("(dq")) {
      out += '"';
      i += 3;
    } else if (rest.starts_with("*[S") && rest.find(']') != std::string::npos) {
      const size_t end = rest.find(']');
      // The id is the text between "[S" and the first ']'; an id missing from the table is an
      // error.
      const auto found = strings.find(rest.substr(3, end - 3));
      if (found == strings.end()) throw DocError(where + ": unknown string " + rest.substr(0, end + 1));
      out += found->second;
      i += end + 1;
    } else {
      throw DocError(where + ": the escape \\" + rest.substr(0, 3) + " in a command");
    }
  }
  return out;
}

// Blocks and inline spans are found apart; a reader meets them by line.
void InDocumentOrder(std::vector<DocCommand>& commands) {
  // Reads the number after the last colon of where, so a file name that holds colons still parses.
  const auto line = [](const DocCommand& c) { return std::stoi(c.where.substr(c.where.rfind(':') + 1)); };
  // stable_sort keeps commands that share a line in the order they were found.
  std::stable_sort(commands.begin(), commands.end(),
                   [&](const DocCommand& a, const DocCommand& b) { return line(a) < line(b); });
}

}  // namespace

std::vector<DocCommand> MarkdownCommands(const std::string& text, const std::string& file) {
  const std::vector<std::string> lines = SplitLines(text);
  std::vector<DocCommand> out;
  std::string prose;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string t = Trim(lines[i]);
    // An indented code block would hide its commands from this test.
    if (i > 0 && Trim(lines[i - 1]).empty() && lines[i].starts_with("    ") &&
        (t.starts_with("build/bin/orbelo-host ") || t.starts_with("orbelo-host ")))
      throw DocError(Place(file, static_cast<int>(i) + 1) + ": a command in an indented block; put it in a ```sh block");
    if (!t.starts_with("```")) {
      prose += lines[i] + "\n";
      continue;
    }
    // The fence is the run of backticks; the block closes only at a line that trims to exactly
    // that run, so a longer or shorter fence inside stays content.
    const std::string fence = t.substr(0, RunLength(t, 0, '`'));
    const std::string info = Trim(t.substr(fence.size()));
    std::vector<Line> block;
    size_t end = i + 1;
    while (end < lines.size() && Trim(lines[end]) != fence) {
      block.push_back({static_cast<int>(end) + 1, lines[end]});
      ++end;
    }
    if (end == lines.size()) throw DocError(Place(file, static_cast<int>(i) + 1) + ": the fence is never closed");
    // Only sh blocks are split into commands; other fenced blocks are skipped but still counted in
    // prose.
    if (info == "sh") {
      const std::vector<DocCommand> commands = SplitBlock(block, file);
      out.insert(out.end(), commands.begin(), commands.end());
    }
    // The fenced lines stay in the prose as empty lines, so inline spans keep their line numbers.
    prose.append(end - i + 1, '\n');
    // The loop's ++i then resumes after the closing fence.
    i = end;
  }
  // Spans are searched only in prose, after all blocks, so backticks inside fenced blocks are
  // never read as spans.
  InlineMarkdownCommands(prose, file, out);
  InDocumentOrder(out);
  return out;
}

std::vector<DocCommand> GroffCommands(const std::string& text, const std::string& file,
                                      const std::map<std::string, std::string>& strings) {
  const std::vector<std::string> lines = SplitLines(text);
  std::vector<DocCommand> out;
  std::string prose;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Comment lines become empty prose lines, which keeps the numbering.
    if (line.starts_with(".\\\"")) {
      prose += "\n";
    } else if (Trim(line) == ".CS") {
      std::vector<Line> block;
      size_t end = i + 1;
      for (; end < lines.size() && Trim(lines[end]) != ".CE"; ++end) {
        const int number = static_cast<int>(end) + 1;
        // Request lines (starting with '.') inside the block are left out; each other line is
        // unescaped, with its own place used in errors.
        if (!lines[end].starts_with(".")) block.push_back({number, Unescape(lines[end], strings, Place(file, number))});
      }
      if (end == lines.size()) throw DocError(Place(file, static_cast<int>(i) + 1) + ": .CS without .CE");
      const std::vector<DocCommand> commands = SplitBlock(block, file);
      out.insert(out.end(), commands.begin(), commands.end());
      // The lines from .CS to .CE stay as empty lines; .CS at i=4 and .CE at end=7 append 4
      // newlines.
      prose.append(end - i + 1, '\n');
      i = end;
    } else {
      prose += line + "\n";
    }
  }
  const std::string font = "\\f(CW", open = font + "build/bin/orbelo-host";
  for (size_t at = 0; (at = prose.find(open, at)) != std::string::npos; at += open.size()) {
    // The program path must be followed by whitespace or end the text, so a longer name that
    // starts with it is skipped.
    if (at + open.size() < prose.size() && !std::isspace(static_cast<unsigned char>(prose[at + open.size()]))) continue;
    const size_t close = prose.find("\\fP", at);
    const std::string where = Place(file, LineAt(prose, at));
    // The span starts after the font escape, so it begins with the program path, and runs to the
    // first \fP.
    const std::string span = close == std::string::npos ? "" : prose.substr(at + font.size(), close - at - font.size());
    if (close == std::string::npos || span.find("\n\n") != std::string::npos)
      throw DocError(where + ": the command's \\f(CW is not closed by \\fP in its paragraph");
    // Unescaping happens before the lines are joined, so a span written over line breaks becomes
    // one line.
    out.push_back({OneLine(Unescape(span, strings, where)), where, 0});
  }
  InDocumentOrder(out);
  return out;
}

}  // namespace e2e
