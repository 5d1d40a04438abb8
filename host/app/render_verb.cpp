// orbelo-host render: renders a scene through its video posts and writes the frames.
#include <charconv>
#include <iostream>
#include <optional>

#include "attribute_edits.h"
#include "image_io.h"
#include "printable.h"
#include "verbs.h"

namespace app {
namespace {

// More threads than this only cost memory; oneTBB itself fails far above it.
constexpr Int32 kMaxThreads = 1024;

// Filled by CLI11; unset optionals leave the render settings' own values.
struct RenderArgs {
  std::string scene;
  std::string out;
  std::string frames;
  std::optional<Int32> width;
  std::optional<Int32> height;
  bool editor = false;
  Int32 viewQuery = 0;
  std::vector<std::string> sets;
  Int32 threads = 0;
  std::optional<Int32> samples;
  bool progress = false;
  AttributeEditOptions edits;
};

// "A" or "A..B".
bool ParseFrames(const std::string& text, host::RenderOptions& options) {
  // The whole text must be one Int32: empty text, trailing characters or overflow give nullopt.
  auto number = [](const std::string& s) -> std::optional<Int32> {
    Int32 v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
  };
  const auto dots = text.find("..");
  const auto a = number(text.substr(0, dots));
  // A single number gives B equal to A: "3..7" gives 3 to 7, "-2" gives -2 to -2, while "7..3" and
  // "..5" are rejected.
  const auto b = dots == std::string::npos ? a : number(text.substr(dots + 2));
  if (!a || !b || *b < *a) return false;
  options.firstFrame = *a;
  options.lastFrame = *b;
  return true;
}

// One frame keeps the name; several replace the last run of '#' in the file name with the
// zero-padded frame number, or insert "_####" before the extension.
std::string FramePath(const std::string& out, Int32 frame, bool several) {
  if (!several) return out;
  // Pads to the given digit count with the sign counted: frame 7 and 4 digits give "0007", frame
  // -7 gives "-007", and 12345 stays "12345".
  auto padded = [frame](std::size_t digits) {
    // Negating in Int64 keeps the lowest Int32 frame from overflowing.
    const std::string number = std::to_string(frame < 0 ? -Int64(frame) : Int64(frame));
    const std::string zeros(digits > number.size() + (frame < 0) ? digits - number.size() - (frame < 0) : 0, '0');
    return (frame < 0 ? "-" : "") + zeros + number;
  };
  const size_t slash = out.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t last = out.find_last_of('#');
  // Only '#' in the file name counts, not in the folder: "out/f##.png" at frame 5 gives
  // "out/f05.png".
  if (last != std::string::npos && last >= nameStart) {
    size_t first = last;
    while (first > nameStart && out[first - 1] == '#') --first;
    return out.substr(0, first) + padded(last - first + 1) + out.substr(last + 1);
  }
  size_t dot = out.find_last_of('.');
  // A dot in the folder part, or a leading dot, is no extension: "img.png" at frame 12 gives
  // "img_0012.png", while ".png" gives ".png_0012".
  if (dot == std::string::npos || dot <= nameStart) dot = out.size();
  return out.substr(0, dot) + "_" + padded(4) + out.substr(dot);
}

int RunRender(const GlobalOptions& global, const RenderArgs& args) {
  host::RenderOptions options;
  if (!args.frames.empty() && !ParseFrames(args.frames, options)) {
    Report("render: --frames " + args.frames + ": expected A or A..B with A <= B, each a 32-bit frame number");
    return kBadInput;
  }
  options.width = args.width;
  options.height = args.height;
  options.editor = args.editor;
  options.viewQuery = args.viewQuery;
  options.threads = args.threads;
  options.samples = args.samples;
  options.progress = args.progress;

  auto module = StartPlugin(global);
  if (!module) return kFailed;
  host::DocumentPtr doc = LoadSceneForVerb("render", args.scene, args.sets);
  if (!doc) return kBadInput;
  int exitCode = 0;
  // Edits apply after the --set values written during loading.
  if (!ApplyAttributeEdits("render", doc.get(), args.edits.Edits(), exitCode)) return exitCode;
  // A host renders the frame it shows.
  if (!options.firstFrame) options.firstFrame = options.lastFrame = doc->GetTime().GetFrame(doc->GetFps());
  std::string error;
  // Frames are written as they finish; a failed write stops the render.
  const bool several = options.firstFrame && *options.lastFrame > *options.firstFrame;
  options.deliver = [&](host::FrameImage& frame, std::string& writeError) {
    const std::string path = FramePath(args.out, frame.frame, several);
    // Rows go to the file straight from the frame's memory, in parallel.
    const size_t perRow = size_t(frame.width) * 4;
    const host::ImageRows rows{frame.width, frame.height,
                               [&](int y, std::vector<float>&) { return frame.rgba.data() + size_t(y) * perRow; }, true,
                               frame.opaque};
    if (!host::WriteImage(path, rows, writeError)) return false;
    // std::endl flushes each "wrote" line as its frame finishes.
    std::cout << "render: wrote " << host::Printable(path) << std::endl;
    return true;
  };
  host::RenderResult result;
  const bool rendered = host::RenderDocument(doc.get(), options, result, error);
  doc.reset();
  if (!rendered) {
    Report(error);
    return kFailed;
  }
  return 0;
}

}  // namespace

Verb AddRenderVerb(CLI::App& app) {
  auto args = std::make_shared<RenderArgs>();
  CLI::App* render = app.add_subcommand("render", "render a scene through its video posts");
  render->add_option("SCENE", args->scene, "scene file")->required();
  // -o is required, and RunVerb checks it as an image name before the render.
  render->add_option("-o,--output", args->out, "output image (.png 8-bit, .tif/.tiff float)")->required()->check(NotEmpty());
  render->add_option("--frames", args->frames, "frame A or range A..B (default: the document's current frame)")
      ->check(NotEmpty());
  render->add_option("--width", args->width, "image width (default: the render settings)")
      ->check(CLI::Range(Int32{1}, static_cast<Int32>(host::kMaxImageSide)));
  render->add_option("--height", args->height, "image height (default: the render settings)")
      ->check(CLI::Range(Int32{1}, static_cast<Int32>(host::kMaxImageSide)));
  render->add_flag("--editor", args->editor, "an editor render instead of an external one");
  render->add_option("--view-query", args->viewQuery, "render-region mode of the render view")
      ->capture_default_str();
  render->add_option("--set", args->sets, "NODE.ID=VALUE with NODE tag, camera, vp or render")->check(NotEmpty());
  args->edits.AddTo(render);
  // 0 means all cores; the range check keeps the count at or below kMaxThreads.
  render->add_option("--threads", args->threads, "render threads (0: all cores)")
      ->check(CLI::Range(Int32{0}, kMaxThreads))
      ->capture_default_str();
  render->add_option("--samples", args->samples,
                     "rays per pixel on a regular sub-pixel grid (default: the render settings' HOST_RENDER_SAMPLES, else 1)")
      ->check(CLI::Range(Int32{1}, host::kMaxSamples));
  render->add_flag("--progress", args->progress, "progress lines on stderr for large renders");

  return {render, [args](const GlobalOptions& global) { return RunRender(global, *args); },
          [args] { return std::vector<OutputFile>{{args->out, true}}; }};
}

}  // namespace app
