// What the verbs of orbelo-host share.
#include "verbs.h"

#include <algorithm>
#include <iostream>

#include "assign.h"
#include "attributes.h"
#include "printable.h"

namespace app {

void Report(const std::string& line) { std::cerr << host::Printable(line) << "\n"; }

std::unique_ptr<host::PluginModule> StartPlugin(const GlobalOptions& global) {
  for (Int32 id : global.refuse) host::RefuseRegistration(id);
  host::SetMessageAnswer(global.answer == "yes");
  std::string error;
  auto module = host::PluginModule::Load(global.plugins, global.api, error);
  if (!module) {
    Report("orbelo-host: " + error);
    return nullptr;
  }
  if (!module->Start()) {
    Report("orbelo-host: the plug-in in " + global.plugins + " did not start");
    return nullptr;
  }
  host::LoadDescriptionSymbols(global.plugins);
  return module;
}

host::DocumentPtr LoadSceneForVerb(const std::string& verb, const std::string& scene,
                                   const std::vector<std::string>& sets) {
  std::string error;
  host::DocumentPtr doc = host::LoadScene(scene, error);
  if (!doc) {
    Report(error);
    return nullptr;
  }
  host::SetActiveDocument(doc.get());
  return ApplySetsForVerb(verb, std::move(doc), sets);
}

host::DocumentPtr ApplySetsForVerb(const std::string& verb, host::DocumentPtr doc,
                                   const std::vector<std::string>& sets) {
  std::string error;
  std::vector<WrittenValue> written(sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    std::string warning;
    if (!ApplyAssignment(doc.get(), sets[i], error, warning, written[i])) {
      Report(verb + ": " + error);
      return nullptr;
    }
    if (!warning.empty()) Report(verb + ": warning: " + warning);
  }
  // A host evaluates a document once it opens and shows it, before the user acts.
  host::EvaluateDocument(doc.get());
  // A value the node derives is put back by the evaluation; the user's way to change it is the
  // attribute manager's. Only the last assignment of an id counts.
  for (size_t i = 0; i < sets.size(); ++i) {
    const auto later = std::find_if(written.begin() + std::ptrdiff_t(i) + 1, written.end(), [&](const WrittenValue& w) {
      return w.node == written[i].node && w.id == written[i].id;
    });
    if (later != written.end()) continue;
    const std::string held = ReplacedValue(doc.get(), written[i]);
    if (held.empty()) continue;
    Report(verb + ": warning: --set " + sets[i] + ": the document's evaluation put back " + held + ", what " +
           NodePhrase(written[i].node) + " holds now; --param " + sets[i] + " sets it as the attribute manager does");
  }
  return doc;
}

CLI::Validator NotEmpty() {
  return CLI::Validator([](const std::string& value) { return value.empty() ? std::string("the value is empty") : std::string(); },
                        "", "NOT EMPTY");
}

}  // namespace app
