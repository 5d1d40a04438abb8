// orbelo-host pad: shows a node's parameter in its custom GUI, feeds it scripted mouse input
// and reports what the GUI sent and what the node stored.
#include <iostream>
#include <sstream>

#include "assign.h"
#include "attributes.h"
#include "gui_host.h"
#include "printable.h"
#include "verbs.h"

namespace app {
namespace {

// Filled by CLI11 while parsing; --param defaults to the pad parameter's symbol.
struct PadArgs {
  std::string scene;
  std::string events;
  std::string doubleAt;
  std::string out;
  std::string save;
  std::string param = "ORBELOTAG_XYPAD";
  std::string gui;  // empty: the one the node's description names
  std::vector<std::string> sets;
};

std::string VectorText(const Vector& v) {
  std::ostringstream text;
  text << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return text.str();
}

// The custom GUI the node's description gives the parameter; empty when it names none.
std::string DescribedGui(BaseList2D* node, Int32 paramId) {
  std::vector<host::DescribedElement> elements;
  std::string error;
  if (!host::DescribeNode(node, elements, error)) return {};
  for (const host::DescribedElement& e : elements) {
    if (e.id == paramId) return e.properties.GetString(DESC_CUSTOMGUI).GetStdString();
  }
  return {};
}

Float TagFloat(const BaseList2D& node, const char* symbol) {
  const std::optional<Int32> id = host::LookupSymbol(symbol);
  return id ? node.GetDataInstance()->GetFloat(*id) : 0.0;
}

int RunPad(const GlobalOptions& global, const PadArgs& args) {
  std::string error;
  // --double X,Y becomes the script "double X,Y"; CLI11 forbids giving it with --events.
  const std::string script = args.doubleAt.empty() ? args.events : "double " + args.doubleAt;
  const auto events = host::ParsePointerScript(script, error);
  if (!events) {
    // The message names the option the bad script came from.
    Report("pad: " + std::string(args.doubleAt.empty() ? "--events: " : "--double: ") + error);
    return kBadInput;
  }
  // The script is checked before the plug-in loads, so a bad script fails fast.
  auto module = StartPlugin(global);
  if (!module) return kFailed;
  host::DocumentPtr doc = LoadSceneForVerb("pad", args.scene, args.sets);
  if (!doc) return kBadInput;
  std::optional<Int32> param = host::LookupSymbol(args.param);
  if (!param) {
    Report("pad: --param: unknown id \"" + args.param + "\"");
    return kBadInput;
  }
  std::string missing;
  BaseList2D* tag = FindNode(doc.get(), "tag", missing);
  if (!tag) {
    Report("pad: " + args.scene + ": " + missing);
    return kBadInput;
  }
  // --gui overrides the GUI the description names.
  const std::string gui = args.gui.empty() ? DescribedGui(tag, *param) : args.gui;
  if (gui.empty()) {
    Report("pad: " + args.scene + ": the description of " + args.param + " names no custom GUI (give one with --gui)");
    return kBadInput;
  }
  auto element = host::CustomGuiElement::Create(tag, *param, gui, error);
  // A failed creation and a GUI without a user area both end with kFailed.
  if (!element || !element->Area()) {
    Report("pad: " + (element ? "custom GUI \"" + gui + "\" has no user area" : error));
    return kFailed;
  }

  // handled holds one entry per press; they are reported counting from 1.
  const std::vector<bool> handled = host::FeedPointer(*element->Area(), *events);
  for (const GeData& action : element->Actions()) std::cout << "pad: action " << VectorText(action.GetVector()) << "\n";
  for (size_t i = 0; i < handled.size(); ++i) {
    if (!handled[i]) std::cout << "pad: press " << i + 1 << " not handled\n";
  }
  GeData stored;
  // Read back from the tag after the input, to show what the GUI actually stored.
  tag->GetParameter(DescID(*param), stored, DESCFLAGS_GET::NONE);
  std::cout << "pad: value " << VectorText(stored.GetVector()) << "\n";
  // TagFloat gives 0 when the symbol is unknown.
  std::cout << "pad: pitch " << TagFloat(*tag, "ORBELOTAG_DIRECTION_PITCH") << " heading "
            << TagFloat(*tag, "ORBELOTAG_DIRECTION_HEADING") << "\n";
  for (const host::UserAreaGadget& g : host::UserAreaGadgets(element->Gui()))
    std::cout << "pad: user area " << g.id << " layout flags " << g.flags << " size " << g.initw << " x " << g.inith
              << " area flags " << g.areaFlags << "\n";

  if (!args.out.empty()) {
    if (!host::WriteImage(args.out, element->Draw(), error)) {
      Report(error);
      return kFailed;
    }
    std::cout << "pad: wrote " << host::Printable(args.out) << "\n";
  }
  element.reset();
  if (!args.save.empty() && !host::SaveScene(doc.get(), args.save, error)) {
    Report(error);
    return kFailed;
  }
  return 0;
}

}  // namespace

Verb AddPadVerb(CLI::App& app) {
  // Shared by the run and output callbacks and written by CLI11 during parsing, so it must outlive
  // this function.
  auto args = std::make_shared<PadArgs>();
  CLI::App* pad = app.add_subcommand("pad", "show the tag's parameter in its custom GUI and drive it with the mouse");
  pad->add_option("SCENE", args->scene, "scene file")->required();
  auto* events = pad->add_option("--events", args->events,
                                 "mouse script in the pad's pixels: \"down X,Y; move X,Y; up\", also double X,Y, "
                                 "click X,Y (released before the pad looks), \"down X,Y right|middle\"")
                     ->check(NotEmpty());
  pad->add_option("--double", args->doubleAt, "a double-click at X,Y")->excludes(events)->check(NotEmpty());
  pad->add_option("-o,--output", args->out, "draw the pad into this image (.png or .tif)")->check(NotEmpty());
  pad->add_option("--save", args->save, "save the scene with the stored value")->check(NotEmpty());
  pad->add_option("--param", args->param, "the tag's parameter shown in the pad")->capture_default_str()->check(NotEmpty());
  pad->add_option("--gui", args->gui, "resource symbol of the custom GUI (default: the one the description names)")
      ->check(NotEmpty());
  pad->add_option("--set", args->sets, "NODE.ID=VALUE with NODE tag, camera, vp or render")->check(NotEmpty());

  // Two outputs: the drawn pad as an image and the saved scene as a non-image; RunVerb skips the
  // one left empty.
  return {pad, [args](const GlobalOptions& global) { return RunPad(global, *args); },
          [args] { return std::vector<OutputFile>{{args->out, true}, {args->save, false}}; }};
}

}  // namespace app
