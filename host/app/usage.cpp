/*
 * Holds the synopsis the help verb prints, and turns a CLI11 parse error into one line. For an
 * unknown option or verb, it offers the nearest known name as a suggestion and lists the verbs.
 * Nearness is an edit distance in which swapping two neighbouring characters counts as one edit.
 */
#include "usage.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace app {

const std::string_view kSynopsis =
    R"(orbelo-host [--plugins DIR] [--api N] [--refuse ID ...] [--answer yes|no] [console]
orbelo-host help
orbelo-host [global options] render SCENE -o OUT [--frames A | A..B] [--width W --height H] [--editor]
            [--view-query N] [--set NODE.ID=VALUE ...] [--param NODE.ID=VALUE ...] [--press NODE.ID ...]
            [--threads N] [--samples N] [--progress]
orbelo-host [global options] save SCENE OUT [--set ...] [--param NODE.ID=VALUE ...] [--press NODE.ID ...]
orbelo-host [global options] describe SCENE tag|vp [--set ...] [--param ...] [--press ...] [--bitmaps DIR] [-o OUT.json]
orbelo-host [global options] draw SCENE -o OUT [--width W --height H] [--eye X,Y,Z --target X,Y,Z] [--scene-camera]
            [--calls] [--set ...]
orbelo-host [global options] pad SCENE [--events "down X,Y; move X,Y; up" | --double X,Y] [--param ID] [--gui SYMBOL]
            [-o pad.png] [--save OUT.json] [--set ...]
orbelo-host [global options] menu
orbelo-host [global options] command ID|NAME [SCENE] [--select KEY] [--sub N] [--undo] [-o OUT.json] [--set ...]
)";

namespace {

// Edits to turn a into b, a swap of neighbours counting as one: a typo's usual distance.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; the first
  // row and column are pure insertions or deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap of neighbours costs one: "redner" to "render" is 1, where substitutions alone would
      // give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The candidate nearest to text, when it is close enough to be what was meant.
std::optional<std::string> Nearest(const std::string& text, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // The limit is max(2, length/3) edits: "--thraeds" (9 characters) allows up to 3. Ties keep the
  // earlier candidate, since a match must be strictly nearer.
  std::size_t bestDistance = std::max<std::size_t>(2, text.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(text, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    // Long names get "--" and short ones "-", as typed on the command line.
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

std::string DidYouMean(const std::optional<std::string>& nearest) {
  return nearest ? " (did you mean " + *nearest + "?)" : "";
}

}  // namespace

std::string ParseErrorLine(const CLI::App& app, const CLI::ParseError& error) {
  std::vector<std::string> verbs;
  const CLI::App* verb = nullptr;
  // The empty filter returns every subcommand, "console" and "help" included; the parsed one is
  // where the error arose.
  for (const CLI::App* command : app.get_subcommands({})) {
    verbs.push_back(command->get_name());
    if (command->parsed()) verb = command;
  }
  const std::vector<std::string> extras = app.remaining();
  // Other errors, or an extras error with no extras, keep CLI11's message, flattened to one line.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr || extras.empty()) {
    std::string what = error.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    return "orbelo-host: " + what;
  }
  // The extras come in command-line order; the first shows what went wrong.
  const std::string& first = extras.front();
  const std::string where = verb ? verb->get_name() + ": " : "";
  if (first.size() > 1 && first.front() == '-') {
    // "--treads=4" is compared as "--treads".
    const std::string option = first.substr(0, first.find('='));
    // Global options are candidates too, since they may follow the verb.
    std::vector<std::string> names = OptionNames(app);
    if (verb) {
      const std::vector<std::string> own = OptionNames(*verb);
      names.insert(names.end(), own.begin(), own.end());
    }
    return "orbelo-host: " + where + "unknown option " + option + DidYouMean(Nearest(option, names));
  }
  // Inside a verb, an extra that is not an option is an unexpected positional argument.
  if (verb) return "orbelo-host: " + where + "the argument '" + first + "' was not expected";
  // The verb names joined by commas, such as "console, help, render"; two verbs are always
  // registered, so the list is never empty.
  const std::string list = std::accumulate(std::next(verbs.begin()), verbs.end(), verbs.front(),
                                           [](const std::string& a, const std::string& b) { return a + ", " + b; });
  return "orbelo-host: unknown verb '" + first + "'" + DidYouMean(Nearest(first, verbs)) + "; the verbs are " + list;
}

}  // namespace app
