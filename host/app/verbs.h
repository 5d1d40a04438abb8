// The verbs of orbelo-host and what they share: options, exit codes, error lines.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "output_files.h"

namespace app {

// Exit codes: the render or a file failed; the scene or the command line is wrong.
constexpr int kFailed = 1;
constexpr int kBadInput = 2;

struct GlobalOptions {
  std::string plugins = host::DefaultPluginFolder();
  Int32 api = 2023200;
  std::vector<Int32> refuse;
  std::string answer = "no";
};

// A subcommand, what runs when it was given and the files its command line names for writing.
struct Verb {
  CLI::App* command = nullptr;
  std::function<int(const GlobalOptions&)> run;
  std::function<std::vector<OutputFile>()> outputs = [] { return std::vector<OutputFile>{}; };
};

// Every error line goes out escaped, so bytes from files and arguments cannot garble it.
void Report(const std::string& line);

// Loads and starts the plug-in folder; null with the reason on stderr.
std::unique_ptr<host::PluginModule> StartPlugin(const GlobalOptions& global);

// Loads a scene, makes it the active document, applies the --set assignments in order and
// evaluates it; null after the error line ("VERB: ..." for assignments).
host::DocumentPtr LoadSceneForVerb(const std::string& verb, const std::string& scene,
                                   const std::vector<std::string>& sets);

// Applies the --set assignments in order, with a warning line for what the node's description
// would not show, and evaluates the document; null after the error line ("VERB: ...").
host::DocumentPtr ApplySetsForVerb(const std::string& verb, host::DocumentPtr doc,
                                   const std::vector<std::string>& sets);

// Refuses an empty option value, which would otherwise read as the option not given.
CLI::Validator NotEmpty();

Verb AddRenderVerb(CLI::App& app);
Verb AddSaveVerb(CLI::App& app);
Verb AddPadVerb(CLI::App& app);
Verb AddDrawVerb(CLI::App& app);
Verb AddDescribeVerb(CLI::App& app);
Verb AddMenuVerb(CLI::App& app);
Verb AddCommandVerb(CLI::App& app);

}  // namespace app
