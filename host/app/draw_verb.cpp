// orbelo-host draw: the viewport's drawing of a scene, from the view's editor camera, as an image.
#include <cmath>
#include <iostream>
#include <optional>

#include "assign.h"
#include "image_io.h"
#include "printable.h"
#include "verbs.h"

namespace app {
namespace {

// --eye and --target stay as text until RunDraw parses them. Width and height default to 640 by
// 480.
struct DrawArgs {
  std::string scene;
  std::string out;
  Int32 width = 640;
  Int32 height = 480;
  std::string eye;
  std::string target;
  bool sceneCamera = false;
  bool calls = false;
  std::vector<std::string> sets;
};

// A point option: empty gives nothing, anything but three finite numbers is an error.
bool ParsePoint(const std::string& option, const std::string& text, std::optional<Vector>& point) {
  // An empty option leaves point unset, so the view uses its default position.
  if (text.empty()) return true;
  const auto v = ParseVector(text);
  // ParseVector can still yield infinite or NaN components, and those are rejected here as well.
  if (!v || !std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) {
    Report("draw: " + option + " " + text + ": expected X,Y,Z, three finite numbers");
    return false;
  }
  point = v;
  return true;
}

int RunDraw(const GlobalOptions& global, const DrawArgs& args) {
  host::ViewOptions options;
  options.width = args.width;
  options.height = args.height;
  options.sceneCamera = args.sceneCamera;
  // The points are checked before the plug-in starts, so malformed points fail early with
  // kBadInput.
  if (!ParsePoint("--eye", args.eye, options.eye) || !ParsePoint("--target", args.target, options.target))
    return kBadInput;

  auto module = StartPlugin(global);
  if (!module) return kFailed;
  host::DocumentPtr doc = LoadSceneForVerb("draw", args.scene, args.sets);
  if (!doc) return kBadInput;
  host::ViewImage view;
  std::string error;
  const bool drawn = host::DrawView(doc.get(), options, view, error);
  // The document is released before any output is written; everything used afterwards comes from
  // view.
  doc.reset();
  if (!drawn) {
    Report(error);
    return kFailed;
  }
  if (args.calls) {
    for (const host::DrawCall& call : view.calls) std::cout << host::FormatDrawCall(call) << "\n";
  }
  // rgba holds four values per pixel, so row y starts at y times width times 4. For example, with
  // a width of 640, row 2 starts at 5120. The scratch vector is not needed for this.
  const size_t perRow = size_t(view.width) * 4;
  const host::ImageRows rows{view.width, view.height,
                             [&](int y, std::vector<float>&) { return view.rgba.data() + size_t(y) * perRow; }};
  if (!host::WriteImage(args.out, rows, error)) {
    Report(error);
    return kFailed;
  }
  // std::endl flushes, so the message appears even if later output is buffered differently.
  std::cout << "draw: wrote " << host::Printable(args.out) << std::endl;
  return 0;
}

}  // namespace

Verb AddDrawVerb(CLI::App& app) {
  auto args = std::make_shared<DrawArgs>();
  CLI::App* draw = app.add_subcommand("draw", "draw a scene in the viewport, with what its tags draw, as an image");
  draw->add_option("SCENE", args->scene, "scene file")->required();
  draw->add_option("-o,--output", args->out, "output image (.png 8-bit, .tif/.tiff float)")->required()->check(NotEmpty());
  // Both sides are limited to the range 1 to kMaxViewSide, and the help text shows the defaults.
  draw->add_option("--width", args->width, "image width")
      ->check(CLI::Range(Int32{1}, host::kMaxViewSide))
      ->capture_default_str();
  draw->add_option("--height", args->height, "image height")
      ->check(CLI::Range(Int32{1}, host::kMaxViewSide))
      ->capture_default_str();
  draw->add_option("--eye", args->eye, "X,Y,Z: where the editor camera stands (default: behind, above and left of the target)")
      ->check(NotEmpty());
  draw->add_option("--target", args->target, "X,Y,Z: where it looks (default: the render camera)")->check(NotEmpty());
  draw->add_flag("--scene-camera", args->sceneCamera, "look through the view's scene camera instead");
  draw->add_flag("--calls", args->calls, "print the recorded drawing calls");
  draw->add_option("--set", args->sets, "NODE.ID=VALUE with NODE tag, camera, vp or render")->check(NotEmpty());

  return {draw, [args](const GlobalOptions& global) { return RunDraw(global, *args); },
          [args] { return std::vector<OutputFile>{{args->out, true}}; }};
}

}  // namespace app
