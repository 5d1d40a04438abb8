// orbelo-host command: chooses a menu command (or a submenu item) for a scene, as a user
// would from the plug-ins menu, optionally undoes it, and saves the active document.
#include <charconv>
#include <fstream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "verbs.h"

namespace app {
namespace {

struct CommandArgs {
  std::string command;
  std::string scene;
  std::string select;
  std::optional<Int32> sub;
  bool undo = false;
  std::string out;
  std::vector<std::string> sets;
};

// A command by its id or by its menu name.
std::optional<Int32> FindCommand(const std::string& text) {
  Int32 id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  const bool number = ec == std::errc() && end == text.data() + text.size();
  for (const host::Registration& reg : host::Registrations()) {
    if (reg.kind != host::PluginKind::Command) continue;
    if (number ? reg.id == id : reg.name == text) return reg.id;
  }
  return std::nullopt;
}

// The position, depth first, of the object with that key in the scene file's object tree.
std::optional<size_t> KeyPosition(const nlohmann::json& objects, const std::string& key, size_t& position) {
  if (!objects.is_array()) return std::nullopt;
  for (const auto& object : objects) {
    const size_t here = position++;
    if (object.value("key", std::string()) == key) return here;
    if (const auto it = object.find("children"); it != object.end()) {
      if (const auto found = KeyPosition(*it, key, position)) return found;
    }
  }
  return std::nullopt;
}

// The items the command's submenu lists for doc, as the menu shows them; false with the error
// line when the command has no submenu or sub is none of its items.
bool CheckSubmenuItem(Int32 id, BaseDocument* doc, Int32 sub) {
  for (const host::MenuCommand& command : host::PluginsMenu(doc)) {
    if (command.id != id) continue;
    if (!command.hasSubmenu || command.submenu.empty()) {
      Report("command: --sub " + std::to_string(sub) + ": " + std::to_string(id) + " has no submenu");
      return false;
    }
    std::string items;
    for (const host::SubmenuEntry& entry : command.submenu) {
      if (entry.id == sub) return true;
      items += (items.empty() ? "" : ", ") + std::to_string(entry.id);
    }
    Report("command: --sub " + std::to_string(sub) + ": the submenu of " + std::to_string(id) + " has the items " + items);
    return false;
  }
  return false;
}

// The objects selected as the scene was loaded.
std::vector<BaseObject*> SelectedObjects(BaseObject* op) {
  std::vector<BaseObject*> selected;
  for (; op; op = op->GetNext()) {
    if (op->GetBit(BIT_ACTIVE)) selected.push_back(op);
    const std::vector<BaseObject*> below = SelectedObjects(op->GetDown());
    selected.insert(selected.end(), below.begin(), below.end());
  }
  return selected;
}

BaseObject* ObjectAt(BaseObject* op, size_t& position) {
  for (; op; op = op->GetNext()) {
    if (position-- == 0) return op;
    if (BaseObject* found = ObjectAt(op->GetDown(), position)) return found;
  }
  return nullptr;
}

// The loaded scene's object that the file names by key.
BaseObject* FindByKey(BaseDocument* doc, const std::string& scene, const std::string& key) {
  const nlohmann::json root = nlohmann::json::parse(std::ifstream(scene), nullptr, false);
  if (!root.is_object() || !root.contains("objects")) return nullptr;
  size_t counter = 0;
  std::optional<size_t> position = KeyPosition(root["objects"], key, counter);
  return position ? ObjectAt(doc->GetFirstObject(), *position) : nullptr;
}

int RunCommandVerb(const GlobalOptions& global, const CommandArgs& args) {
  auto module = StartPlugin(global);
  if (!module) return kFailed;
  const std::optional<Int32> id = FindCommand(args.command);
  if (!id) {
    Report("command: no menu command has the id or name '" + args.command + "'");
    return kBadInput;
  }
  if (!args.select.empty() && args.scene.empty()) {
    Report("command: --select " + args.select + ": there is no scene to select in");
    return kBadInput;
  }
  host::DocumentPtr doc = args.scene.empty() ? ApplySetsForVerb("command", host::NewDocument(), args.sets)
                                             : LoadSceneForVerb("command", args.scene, args.sets);
  if (!doc) return kBadInput;
  if (args.sub && !CheckSubmenuItem(*id, doc.get(), *args.sub)) return kBadInput;
  const std::vector<BaseObject*> loadedSelection = SelectedObjects(doc->GetFirstObject());
  if (!args.select.empty()) {
    BaseObject* op = FindByKey(doc.get(), args.scene, args.select);
    if (!op) {
      Report("command: " + args.scene + ": no object has the key '" + args.select + "'");
      return kBadInput;
    }
    doc->SetActiveObject(op);
  }

  int result = 0;
  if (!host::RunCommand(*id, doc.get(), args.sub)) {
    Report("command: " + std::to_string(*id) + " failed");
    result = kFailed;
  } else if (args.undo && !doc->DoUndo()) {
    Report("command: " + std::to_string(*id) + " left nothing to undo");
    result = kFailed;
  } else if (args.undo) {
    // The selection --select made goes too: the scene is given back as it was loaded.
    doc->SetActiveObject(nullptr);
    for (BaseObject* op : loadedSelection) doc->SetActiveObject(op, SELECTION_ADD);
  }
  std::string error;
  // The active document is the one the host shows now, so it has been evaluated.
  if (result == 0 && !args.out.empty()) host::EvaluateDocument(GetActiveDocument());
  if (result == 0 && !args.out.empty() && !host::SaveScene(GetActiveDocument(), args.out, error)) {
    Report(error);
    result = kFailed;
  }
  // Documents go before the module that made their nodes.
  doc.reset();
  host::CloseInsertedDocuments();
  return result;
}

}  // namespace

Verb AddCommandVerb(CLI::App& app) {
  auto args = std::make_shared<CommandArgs>();
  CLI::App* command = app.add_subcommand("command", "choose a menu command for a scene and save the result");
  command->add_option("COMMAND", args->command, "the command's plug-in id or menu name")->required();
  command->add_option("SCENE", args->scene, "scene file (default: an empty document)");
  command->add_option("--select", args->select, "make the scene's object with this key the active object")
      ->check(NotEmpty());
  command->add_option("--sub", args->sub, "choose this item of the command's submenu")->check(NotEmpty());
  command->add_flag("--undo", args->undo, "undo the command once after it ran");
  command->add_option("-o,--output", args->out, "save the active document afterwards to this scene file")
      ->check(NotEmpty());
  command->add_option("--set", args->sets, "NODE.ID=VALUE with NODE tag, camera, vp or render")->check(NotEmpty());

  return {command, [args](const GlobalOptions& global) { return RunCommandVerb(global, *args); },
          [args] { return std::vector<OutputFile>{{args->out, false}}; }};
}

}  // namespace app
