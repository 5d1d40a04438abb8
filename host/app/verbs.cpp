// What the verbs of orbelo-host share.
#include "verbs.h"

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
  for (const std::string& set : sets) {
    std::string warning;
    if (!ApplyAssignment(doc.get(), set, error, warning)) {
      Report(verb + ": " + error);
      return nullptr;
    }
    if (!warning.empty()) Report(verb + ": warning: " + warning);
  }
  // A host evaluates a document once it opens and shows it, before the user acts.
  host::EvaluateDocument(doc.get());
  return doc;
}

CLI::Validator NotEmpty() {
  return CLI::Validator([](const std::string& value) { return value.empty() ? std::string("the value is empty") : std::string(); },
                        "", "NOT EMPTY");
}

}  // namespace app
