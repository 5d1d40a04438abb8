#include "attribute_edits.h"

#include "assign.h"
#include "attributes.h"
#include "verbs.h"

namespace app {

void AttributeEditOptions::AddTo(CLI::App* verb) {
  verb_ = verb;
  param_ = verb->add_option("--param", params_,
                            "NODE.ID=VALUE set as the attribute manager does (its reactions run), after --set")
               ->allow_extra_args(false);
  press_ = verb->add_option("--press", presses_, "NODE.ID: press the button as the attribute manager does")
               ->allow_extra_args(false);
}

std::vector<AttributeEdit> AttributeEditOptions::Edits() const {
  std::vector<AttributeEdit> edits;
  size_t param = 0;
  size_t press = 0;
  for (const CLI::Option* option : verb_->parse_order()) {
    if (option == param_ && param < params_.size()) edits.push_back({false, params_[param++]});
    if (option == press_ && press < presses_.size()) edits.push_back({true, presses_[press++]});
  }
  return edits;
}

namespace {

bool ApplyEdit(BaseDocument* doc, const AttributeEdit& edit, std::string& error, int& exitCode) {
  const std::string option = edit.press ? "--press" : "--param";
  const std::string prefix = option + " " + edit.text + ": ";
  exitCode = kBadInput;
  Assignment target;
  if (!ParseAssignment(option, edit.text, !edit.press, target, error)) return false;
  std::string missing;
  BaseList2D* node = FindNode(doc, target.node, missing);
  if (!node) {
    error = prefix + missing;
    return false;
  }
  exitCode = kFailed;
  if (edit.press) {
    if (host::PressButton(node, target.id)) return true;
    error = prefix + "the node refused the button";
    return false;
  }
  GeData current;
  const bool known = node->GetParameter(DescID(target.id), current, DESCFLAGS_GET::NONE);
  std::string expected;
  const std::optional<GeData> value = ParseValue(known ? &current : nullptr, target.value, expected);
  if (!value) {
    exitCode = kBadInput;
    error = prefix + "\"" + target.value + "\" is not " + expected;
    return false;
  }
  if (host::SetParameterAsUser(node, target.id, *value)) return true;
  error = prefix + "the node refused the value";
  return false;
}

}  // namespace

bool ApplyAttributeEdits(const std::string& verb, BaseDocument* doc, const std::vector<AttributeEdit>& edits,
                         int& exitCode) {
  for (const AttributeEdit& edit : edits) {
    // The host evaluates the scene between user actions, so a button acts on the tag's
    // computed values (the aspect ratio) of the current state.
    host::EvaluateDocument(doc);
    std::string error;
    if (!ApplyEdit(doc, edit, error, exitCode)) {
      Report(verb + ": " + error);
      return false;
    }
  }
  exitCode = 0;
  return true;
}

}  // namespace app
