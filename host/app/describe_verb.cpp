// orbelo-host describe: the attribute manager of the tag or the video post, after the
// user's edits: one line per element, then the console lines of the reactions.
#include <filesystem>
#include <iostream>

#include "assign.h"
#include "attribute_edits.h"
#include "attributes.h"
#include "image_io.h"
#include "printable.h"
#include "verbs.h"

namespace app {
namespace {

// args is shared by the callbacks that AddDescribeVerb returns, so they see the values that CLI11
// parsed into these fields. edits keeps the --param and --press state for this subcommand.
struct DescribeArgs {
  std::string scene;
  std::string node;
  std::vector<std::string> sets;
  AttributeEditOptions edits;
  std::string bitmaps;
  std::string out;
};

std::string Number(Float v) { return FormatNumber(v); }

std::string Quoted(const std::string& text) { return "\"" + host::Printable(text) + "\""; }

// e.value must be set; PrintElement checks this before calling. A long value looks up its label in
// DESC_CYCLE by the value itself, so 2 with a label prints as "2 (Label)", and a value without a
// label prints just the number. A real value with unit DEGREE gets its degrees added: PI gives
// "3.141592653589793 (180 deg)". A link is resolved against doc and prints "none" when nothing
// resolves. Types with no case here print "-".
std::string FormatValue(const host::DescribedElement& e, const BaseDocument* doc) {
  const GeData& v = *e.value;
  switch (e.dtype) {
    case DTYPE_BOOL:
      return v.GetBool() ? "true" : "false";
    case DTYPE_LONG: {
      const BaseContainer cycle = e.properties.GetContainer(DESC_CYCLE);
      const GeData* choice = cycle.GetDataPointer(v.GetInt32());
      const std::string number = std::to_string(v.GetInt32());
      return choice ? number + " (" + host::Printable(choice->GetString().GetStdString()) + ")" : number;
    }
    case DTYPE_REAL: {
      std::string text = Number(v.GetFloat());
      if (e.properties.GetString(DESC_UNIT) == String("DEGREE")) text += " (" + Number(v.GetFloat() * 180.0 / PI) + " deg)";
      return text;
    }
    case DTYPE_VECTOR: {
      const Vector p = v.GetVector();
      return "(" + Number(p.x) + ", " + Number(p.y) + ", " + Number(p.z) + ")";
    }
    case DTYPE_STRING:
      return Quoted(v.GetString().GetStdString());
    case DTYPE_FILENAME:
      return Quoted(v.GetFilename().GetStdString());
    case DTYPE_TIME:
      return Number(v.GetTime().Get()) + " s";
    case DTYPE_BASELISTLINK: {
      const BaseList2D* node = ResolveLink(v.GetLink(), doc);
      return node ? Quoted(node->GetName().GetStdString()) : "none";
    }
    case HOST_DTYPE_BITMAPBUTTON:
      return "bitmap";
    default:
      return "-";
  }
}

void PrintElement(const host::DescribedElement& e, const BaseDocument* doc) {
  // Indents two spaces per depth level; for example, depth 2 gives four spaces.
  std::string line(size_t(e.depth) * 2, ' ');
  line += std::to_string(e.id) + " " + host::Printable(e.symbol) + " " + Quoted(e.label);
  line += std::string(" hidden=") + (e.hidden ? "yes" : "no") + " enabled=" + (e.enabled ? "yes" : "no");
  if (e.open) line += std::string(" open=") + (*e.open ? "yes" : "no");
  if (e.value) line += " value=" + FormatValue(e, doc) + (e.unset ? " (unset)" : "");
  std::cout << line << "\n";
}

// Console lines and the user-interface requests made since the marks, in the order they came.
void PrintReactions(size_t consoleStart, size_t requestStart) {
  // Each request carries consoleIndex, the number of console lines that existed when it was made.
  // It is printed before console line c once consoleIndex <= c. c runs up to and including
  // console.size(), so requests made after the last console line still print at the end.
  const std::vector<std::string> console = host::ConsoleLines();
  const std::vector<host::Request> requests = host::Requests();
  size_t r = requestStart;
  for (size_t c = consoleStart; c <= console.size(); ++c) {
    for (; r < requests.size() && requests[r].consoleIndex <= c; ++r) std::cout << requests[r].line << "\n";
    if (c < console.size()) std::cout << host::Printable(console[c]) << "\n";
  }
}

bool WritePng(const std::filesystem::path& path, const BaseBitmap& bmp) {
  // The row callback fills scratch with one float row and returns null when GetFloatRow fails.
  const host::ImageRows rows{bmp.GetBw(), bmp.GetBh(), [&](int y, std::vector<float>& scratch) {
                               return bmp.GetFloatRow(y, scratch.data()) ? scratch.data() : nullptr;
                             }};
  std::string error;
  if (host::WriteImage(path.string(), rows, error)) return true;
  Report(error);
  return false;
}

// Every bitmap button's image and, for the tag, its icon, as DIR/SYMBOL.png and DIR/icon.png.
bool WriteBitmaps(const std::string& dir, BaseList2D* node, const std::vector<host::DescribedElement>& elements,
                  bool withIcon) {
  // Passing ec keeps create_directories from throwing. Its failure is ignored here, and only the
  // writes below can report a problem.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (const host::DescribedElement& e : elements) {
    if (e.dtype != HOST_DTYPE_BITMAPBUTTON) continue;
    const host::BitmapPtr bmp = host::ButtonBitmap(node, e.id);
    // Buttons without a bitmap, or with an empty one, are skipped without an error.
    if (!bmp || bmp->GetBw() == 0 || bmp->GetBh() == 0) continue;
    if (!WritePng(std::filesystem::path(dir) / (e.symbol + ".png"), *bmp)) return false;
  }
  if (!withIcon) return true;
  const host::BitmapPtr icon = host::CustomIcon(node);
  // A node without a custom icon is not treated as a failure.
  return !icon || WritePng(std::filesystem::path(dir) / "icon.png", *icon);
}

// Console echo is off while the edits run, so their output is printed only after the element
// lines. The elements are printed even when an edit failed; in that case the list is empty and
// only the reactions appear. Bitmaps and the saved scene are written only when everything
// succeeded.
int RunDescribe(const GlobalOptions& global, const DescribeArgs& args) {
  auto module = StartPlugin(global);
  if (!module) return kFailed;
  host::DocumentPtr doc = LoadSceneForVerb("describe", args.scene, args.sets);
  if (!doc) return kBadInput;
  std::string missing;
  BaseList2D* node = FindNode(doc.get(), args.node, missing);
  if (!node) {
    Report("describe: " + args.scene + ": " + missing);
    return kBadInput;
  }
  // The reactions' lines come after the attribute manager.
  host::SetConsoleEcho(false);
  // These counts mark where the edits begin, so PrintReactions shows only the lines and requests
  // that came from this run.
  const size_t consoleStart = host::ConsoleLines().size();
  const size_t requestStart = host::Requests().size();
  int exitCode = 0;
  const bool edited = ApplyAttributeEdits("describe", doc.get(), args.edits.Edits(), exitCode);
  std::vector<host::DescribedElement> elements;
  std::string error;
  if (edited) {
    // A reaction may have replaced the node (the tag's protection, a new video post).
    node = FindNode(doc.get(), args.node, missing);
    if (!node || !host::DescribeNode(node, elements, error)) {
      Report("describe: " + args.scene + ": " + (node ? error : missing));
      exitCode = kFailed;
    }
  }
  for (const host::DescribedElement& e : elements) PrintElement(e, doc.get());
  PrintReactions(consoleStart, requestStart);
  host::SetConsoleEcho(true);
  if (exitCode != 0) return exitCode;
  // The bitmaps use the node found again after the edits; only the tag also gets icon.png.
  if (!args.bitmaps.empty() && !WriteBitmaps(args.bitmaps, node, elements, args.node == "tag")) return kFailed;
  if (!args.out.empty() && !host::SaveScene(doc.get(), args.out, error)) {
    Report(error);
    return kFailed;
  }
  return 0;
}

}  // namespace

Verb AddDescribeVerb(CLI::App& app) {
  auto args = std::make_shared<DescribeArgs>();
  CLI::App* describe = app.add_subcommand("describe", "the attribute manager of the tag or the video post");
  describe->add_option("SCENE", args->scene, "scene file")->required();
  // Only tag and vp are accepted here, although FindNode knows more names.
  describe->add_option("NODE", args->node, "tag or vp")->required()->check(CLI::IsMember({"tag", "vp"}));
  describe->add_option("--set", args->sets, "NODE.ID=VALUE written straight into the container, before the edits")
      ->check(NotEmpty());
  args->edits.AddTo(describe);
  describe->add_option("--bitmaps", args->bitmaps, "folder for every bitmap button's image (and the tag's icon) as PNG")
      ->check(NotEmpty());
  describe->add_option("-o,--output", args->out, "save the changed scene")->check(NotEmpty());

  // The returned Verb bundles the subcommand, its run callback and its output files, and every
  // callback holds the same shared args.
  return {describe, [args](const GlobalOptions& global) { return RunDescribe(global, *args); },
          [args] { return std::vector<OutputFile>{{args->out, false}}; }};
}

}  // namespace app
