// orbelo-host: a command-line host that loads one plug-in folder and runs its features.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "output_files.h"
#include "process_streams.h"
#include "usage.h"
#include "verbs.h"

namespace {

using app::GlobalOptions;

// Prints the module identifier and each dependency; a missing declaration or identifier gives a
// single "no declaration" line.
void PrintDeclaration(const host::PluginModule& module) {
  const C4DModuleDeclaration* declaration = module.Declaration();
  if (!declaration || !declaration->identifier) {
    std::cout << "module: no declaration\n";
    return;
  }
  std::cout << "module: " << declaration->identifier << "\n";
  for (Int32 i = 0; i < declaration->dependencyCount; ++i) {
    std::cout << "  depends on: " << declaration->dependencies[i] << "\n";
  }
}

void PrintRegistrations() {
  // The header is the first row, so column widths cover the titles as well as the cells.
  std::vector<std::vector<std::string>> rows{{"ID", "KIND", "NAME", "INFO", "DESCRIPTION", "ICON"}};
  for (const host::Registration& reg : host::Registrations()) {
    // The icon shows as WxH when either side is nonzero, else as "-".
    const std::string icon = reg.iconWidth > 0 || reg.iconHeight > 0
                                 ? std::to_string(reg.iconWidth) + "x" + std::to_string(reg.iconHeight)
                                 : "-";
    rows.push_back({std::to_string(reg.id), host::KindName(reg.kind), reg.name, std::to_string(reg.info),
                    reg.description.empty() ? "-" : reg.description, icon});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Each column but the last is padded to its widest cell plus two spaces: a width of 5 and
      // the cell "ID" give 5 spaces.
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    std::cout << line << "\n";
  }
}

// Runs the verb once the files it is to write have names it can write; with standard output
// among them, that stream carries the file alone.
int RunVerb(const app::Verb& verb, const GlobalOptions& global) {
  // Every given output name is checked before the plug-in loads; the first problem stops the run
  // with kBadInput.
  bool toStandardOutput = false;
  for (const app::OutputFile& file : verb.outputs()) {
    if (file.path.empty()) continue;
    if (const std::string problem = app::OutputNameProblem(file); !problem.empty()) {
      app::Report(verb.command->get_name() + ": " + problem);
      return app::kBadInput;
    }
    toStandardOutput = toStandardOutput || app::IsStandardOutput(file.path);
  }
  std::optional<app::TextToStandardError> textElsewhere;
  // The redirection lasts until the verb returns, so no text lands in a file written to standard
  // output.
  if (toStandardOutput) textElsewhere.emplace();
  return verb.run(global);
}

int RunConsole(const GlobalOptions& global) {
  auto module = app::StartPlugin(global);
  if (!module) return app::kFailed;
  PrintDeclaration(*module);
  PrintRegistrations();
  return 0;
}

// Parses the command line and runs the verb it names; the exit code.
int RunCommandLine(int argc, char** argv) {
  CLI::App app{"orbelo-host: loads one plug-in folder and runs it in the host"};
  // Options the verb does not know are passed up to the main command, so global options may follow
  // the verb.
  app.fallthrough();
  GlobalOptions global;
  app.add_option("--plugins", global.plugins, "plug-in folder")->capture_default_str();
  app.add_option("--api", global.api, "host API version handed to the module")->capture_default_str();
  app.add_option("--refuse", global.refuse, "refuse the registration of these plug-in ids");
  app.add_option("--answer", global.answer, "how message boxes are answered")
      ->check(CLI::IsMember({"yes", "no"}))
      ->capture_default_str();

  app.add_subcommand("console", "load the plug-in and list its registrations (the default)");
  CLI::App* help = app.add_subcommand("help", "print the synopsis of every verb (each verb also takes --help)");

  // Each verb adds its subcommand; the first one given runs.
  const std::vector<app::Verb> verbs{app::AddRenderVerb(app),   app::AddSaveVerb(app),     app::AddDescribeVerb(app),
                                     app::AddDrawVerb(app),     app::AddPadVerb(app),      app::AddMenuVerb(app),
                                     app::AddCommandVerb(app)};

  // At most one verb; with none, the console listing runs.
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help requests print CLI11's help text and return its exit code.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line, and the documented code for a wrong command line, whatever CLI11's own is.
    app::Report(app::ParseErrorLine(app, e));
    return app::kBadInput;
  }

  // The help verb is checked before the others, and prints the synopsis alone.
  if (help->parsed()) {
    std::cout << app::kSynopsis << "\nEach verb lists its options with --help: orbelo-host VERB --help.\n";
    return 0;
  }
  for (const app::Verb& verb : verbs) {
    if (verb.command->parsed()) return RunVerb(verb, global);
  }
  // Reached with no verb or with "console", which has no entry in verbs.
  return RunConsole(global);
}

}  // namespace

int main(int argc, char** argv) {
  app::PrepareProcess();
  // A run that succeeded but could not write standard output still fails.
  return app::CheckStandardOutput(RunCommandLine(argc, argv));
}
