// orbelo-host save: loads a scene and saves it again.
#include "attribute_edits.h"
#include "verbs.h"

namespace app {
namespace {

// Filled by CLI11; --set values are written while loading and the attribute edits are applied
// after.
struct SaveArgs {
  std::string scene;
  std::string out;
  std::vector<std::string> sets;
  AttributeEditOptions edits;
};

int RunSave(const GlobalOptions& global, const SaveArgs& args) {
  auto module = StartPlugin(global);
  if (!module) return kFailed;
  host::DocumentPtr doc = LoadSceneForVerb("save", args.scene, args.sets);
  if (!doc) return kBadInput;
  int exitCode = 0;
  // On failure, ApplyAttributeEdits has reported the problem and set the exit code.
  if (!ApplyAttributeEdits("save", doc.get(), args.edits.Edits(), exitCode)) return exitCode;
  std::string error;
  // A failed save is reported as one line and returns kFailed.
  if (!host::SaveScene(doc.get(), args.out, error)) {
    Report(error);
    return kFailed;
  }
  return 0;
}

}  // namespace

Verb AddSaveVerb(CLI::App& app) {
  auto args = std::make_shared<SaveArgs>();
  CLI::App* save = app.add_subcommand("save", "load a scene and save it again");
  save->add_option("SCENE", args->scene, "scene file")->required();
  save->add_option("OUT", args->out, "scene file to write")->required()->check(NotEmpty());
  save->add_option("--set", args->sets, "NODE.ID=VALUE written straight into the container, before the edits")
      ->check(NotEmpty());
  args->edits.AddTo(save);

  // OUT is checked as a non-image name before the plug-in loads.
  return {save, [args](const GlobalOptions& global) { return RunSave(global, *args); },
          [args] { return std::vector<OutputFile>{{args->out, false}}; }};
}

}  // namespace app
