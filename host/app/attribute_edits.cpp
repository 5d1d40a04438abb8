/*
 * Turns the --param and --press options into one ordered list of edits and applies each to a
 * document the way a user of the attribute manager would. AttributeEditOptions registers both
 * options on a verb, and Edits() merges their values back into command-line order.
 * ApplyAttributeEdits hands each edit to ApplyEdit, which parses the text, finds the node,
 * describes it, and checks that the element exists, is shown, is enabled and is of the right kind.
 * Only then does ApplyEdit press the button or set the value through the user path. The document
 * is evaluated after each edit, and the first error stops the run; nodes without a description
 * skip the checks and leave the decision to the node.
 */
#include "attribute_edits.h"

#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "assign.h"
#include "attributes.h"
#include "enabling_switch.h"
#include "host.h"
#include "printable.h"
#include "verbs.h"

namespace app {

// Must run before parsing, because Edits() reads this verb's parse order. allow_extra_args(false)
// keeps each occurrence to a single value, so every entry in parse_order matches exactly one
// stored value.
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
  // parse_order names an option once per occurrence, so two counters walk params_ and presses_
  // side by side. For example, "--param a --press b --param c" yields a, b, c. The size checks
  // stop either vector from being read past its end.
  for (const CLI::Option* option : verb_->parse_order()) {
    if (option == param_ && param < params_.size()) edits.push_back({false, params_[param++]});
    if (option == press_ && press < presses_.size()) edits.push_back({true, presses_[press++]});
  }
  return edits;
}

namespace {

// Both plain buttons and bitmap buttons count as buttons, so --press accepts either kind.
bool IsButton(Int32 dtype) { return dtype == DTYPE_BUTTON || dtype == HOST_DTYPE_BITMAPBUTTON; }

// The element as the attribute manager shows the node now, and whether it or a group
// around it is hidden.
struct ShownElement {
  host::DescribedElement element;
  bool hidden = false;
};

// When ids repeat, emplace keeps the first element with that id. The walk follows DESC_PARENTGROUP
// upward and ends at the first parent id that is not among the elements. An element counts as
// hidden when it, or any group it finds on the way, is hidden.
std::optional<ShownElement> FindShown(const std::vector<host::DescribedElement>& elements, Int32 id) {
  std::map<Int32, const host::DescribedElement*> byId;
  for (const host::DescribedElement& e : elements) byId.emplace(e.id, &e);
  const auto it = byId.find(id);
  if (it == byId.end()) return std::nullopt;
  ShownElement shown{*it->second, false};
  // Each group is visited once, so a resource that nests a group in itself still ends.
  std::set<Int32> seen;
  // insert fails for an id that was already visited, and that failure ends the loop.
  for (const host::DescribedElement* e = it->second; e && seen.insert(e->id).second;) {
    shown.hidden = shown.hidden || e->hidden;
    const auto parent = byId.find(e->properties.GetInt32(DESC_PARENTGROUP));
    e = parent == byId.end() ? nullptr : parent->second;
  }
  return shown;
}

std::string ElementName(const Assignment& target, const host::DescribedElement& e) {
  return NodePhrase(target.node) + "'s " + std::to_string(e.id) + (e.symbol.empty() ? "" : " " + e.symbol);
}

// The value to set: read by the element's type, checked against its choices and held to its
// limits as the attribute manager's field does; nothing after the error line.
std::optional<GeData> ValueFor(const std::string& verb, const std::string& prefix, const ShownElement& shown,
                               const std::string& text, std::string& error) {
  // The element's properties are passed along, so an angle element also accepts degrees and a
  // choice element also accepts choice names. The checks run in this order: parse, finiteness,
  // choices, then limits. A value outside the choices is an error, while a value outside the
  // limits is only clamped, with a note on stdout.
  const host::DescribedElement& e = shown.element;
  std::string expected;
  const std::optional<GeData> parsed = ParseValue(e.dtype, &e.properties, text, expected);
  if (!parsed) {
    error = prefix + "\"" + text + "\" is not " + expected;
    return std::nullopt;
  }
  // The attribute manager's number field holds finite numbers only.
  if (parsed->GetType() == DA_REAL && !std::isfinite(parsed->GetFloat())) {
    error = prefix + "\"" + text + "\" is not a finite number";
    return std::nullopt;
  }
  if (const std::string outside = OutsideChoices(e.properties, *parsed); !outside.empty()) {
    error = prefix + outside;
    return std::nullopt;
  }
  std::string limit;
  GeData value = ClampToLimits(e.properties, *parsed, limit);
  if (!limit.empty()) {
    // Integer results print as integers; other results print as floats, with degrees added for
    // angle elements.
    const std::string held =
        value.GetType() == DA_LONG ? std::to_string(value.GetInt32()) : FormatElementNumber(e.properties, value.GetFloat());
    std::cout << verb << ": " << host::Printable(prefix) << "clamped to " << held << ", the element's " << limit << "\n";
  }
  return value;
}

// An edit on a node without a description: the node decides, as before any check.
bool ApplyUndescribedEdit(BaseList2D* node, const AttributeEdit& edit, const Assignment& target,
                          const std::string& prefix, std::string& error, int& exitCode) {
  if (edit.press) {
    if (host::PressButton(node, target.id)) return true;
    exitCode = kFailed;
    error = prefix + "the node refused the button";
    return false;
  }
  GeData current;
  // When the node answers for the id, its stored value's type decides how the text is read;
  // otherwise DTYPE_NONE makes ParseValue guess from the text. No properties are passed, so
  // degrees and choice names are not accepted here.
  const bool known = node->GetParameter(DescID(target.id), current, DESCFLAGS_GET::NONE);
  std::string expected;
  const std::optional<GeData> value = ParseValue(known ? StoredType(current) : DTYPE_NONE, nullptr, target.value, expected);
  if (!value) {
    error = prefix + "\"" + target.value + "\" is not " + expected;
    return false;
  }
  if (host::SetParameterAsUser(node, target.id, *value)) return true;
  exitCode = kFailed;
  error = prefix + "the node refused the value";
  return false;
}

bool ApplyEdit(const std::string& verb, BaseDocument* doc, const AttributeEdit& edit, std::string& error,
               int& exitCode) {
  const std::string option = edit.press ? "--press" : "--param";
  const std::string prefix = option + " " + edit.text + ": ";
  // Input faults report kBadInput. The code switches to kFailed just before the node is asked to
  // act, so a refusal by the node counts as a failure rather than as bad input.
  exitCode = kBadInput;
  Assignment target;
  if (!ParseAssignment(option, edit.text, !edit.press, target, error)) return false;
  std::string missing;
  BaseList2D* node = FindNode(doc, target.node, missing);
  if (!node) {
    error = prefix + missing;
    return false;
  }
  if (!HasDescription(*node)) return ApplyUndescribedEdit(node, edit, target, prefix, error, exitCode);

  // The attribute manager shows the node before the user can touch it.
  std::vector<host::DescribedElement> elements;
  std::string failure;
  // The node is described again for every edit, so its visibility and enabling reflect the
  // reactions to earlier edits.
  if (!host::DescribeNode(node, elements, failure)) {
    exitCode = kFailed;
    error = prefix + failure;
    return false;
  }
  const std::optional<ShownElement> shown = FindShown(elements, target.id);
  if (!shown) {
    error = prefix + NodePhrase(target.node) + "'s description has no id " + std::to_string(target.id);
    return false;
  }
  const std::string name = ElementName(target, shown->element);
  if (shown->hidden) {
    error = prefix + name + " is hidden in the attribute manager";
    return false;
  }
  if (!shown->element.enabled) {
    const std::string change = EnablingChange(node, target.id);
    // When EnablingChange gives some text, it is appended after a semicolon.
    error = prefix + name + " is disabled in the attribute manager" + (change.empty() ? "" : "; " + change);
    return false;
  }
  // This rejects both mistakes: pressing an element that is not a button, and setting a value on a
  // button.
  if (edit.press != IsButton(shown->element.dtype)) {
    error = prefix + name + (edit.press ? " is no button" : " is a button (press it with --press)");
    return false;
  }
  exitCode = kFailed;
  if (edit.press) {
    if (host::PressButton(node, target.id)) return true;
    error = prefix + "the node refused the button";
    return false;
  }
  // The value text may still be malformed, so until the node is asked the code returns to
  // kBadInput.
  exitCode = kBadInput;
  const std::optional<GeData> value = ValueFor(verb, prefix, *shown, target.value, error);
  if (!value) return false;
  exitCode = kFailed;
  if (host::SetParameterAsUser(node, target.id, *value)) return true;
  error = prefix + "the node refused the value";
  return false;
}

}  // namespace

bool ApplyAttributeEdits(const std::string& verb, BaseDocument* doc, const std::vector<AttributeEdit>& edits,
                         int& exitCode) {
  for (const AttributeEdit& edit : edits) {
    std::string error;
    if (!ApplyEdit(verb, doc, edit, error, exitCode)) {
      Report(verb + ": " + error);
      return false;
    }
    // The host evaluates the document after every change the user makes.
    host::EvaluateDocument(doc);
  }
  // exitCode becomes 0 only after every edit succeeds, and this includes an empty list. On an
  // error, the code that ApplyEdit left stays in place.
  exitCode = 0;
  return true;
}

}  // namespace app
