// orbelo-host: a command-line host that loads one plug-in folder and runs its features.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assign.h"
#include "host.h"
#include "image_io.h"
#include "printable.h"

namespace {

constexpr Int32 kDefaultApi = 2023200;
// Exit codes: the render or a file failed; the scene or the command line is wrong.
constexpr int kFailed = 1;
constexpr int kBadInput = 2;
// More threads than this only cost memory; oneTBB itself fails far above it.
constexpr Int32 kMaxThreads = 1024;

// Every error line goes out escaped, so bytes from files and arguments cannot garble it.
void Report(const std::string& line) { std::cerr << host::Printable(line) << "\n"; }


struct GlobalOptions {
  std::string plugins = host::DefaultPluginFolder();
  Int32 api = kDefaultApi;
  std::vector<Int32> refuse;
  std::string answer = "yes";
};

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
};

struct SaveArgs {
  std::string scene;
  std::string out;
};

// Loads and starts the plug-in folder; null with the reason on stderr.
std::unique_ptr<host::PluginModule> StartPlugin(const GlobalOptions& global) {
  for (Int32 id : global.refuse) host::RefuseRegistration(id);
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

void PrintDeclaration(const host::PluginModule& module) {
  const C4DModuleDeclaration* declaration = module.Declaration();
  if (!declaration || !declaration->identifier) {
    std::cout << "module: no declaration\n";
    return;
  }
  std::cout << "module: " << declaration->identifier << "\n";
  for (Int32 i = 0; i < declaration->dependencyCount; ++i) {
    std::cout << "  depends on: " << declaration->dependencies[i] << "\n";
  }
}

void PrintRegistrations() {
  std::vector<std::vector<std::string>> rows{{"ID", "KIND", "NAME", "INFO", "DESCRIPTION", "ICON"}};
  for (const host::Registration& reg : host::Registrations()) {
    const std::string icon = reg.iconWidth > 0 || reg.iconHeight > 0
                                 ? std::to_string(reg.iconWidth) + "x" + std::to_string(reg.iconHeight)
                                 : "-";
    rows.push_back({std::to_string(reg.id), host::KindName(reg.kind), reg.name, std::to_string(reg.info),
                    reg.description.empty() ? "-" : reg.description, icon});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    std::cout << line << "\n";
  }
}

int RunConsole(const GlobalOptions& global) {
  auto module = StartPlugin(global);
  if (!module) return kFailed;
  PrintDeclaration(*module);
  PrintRegistrations();
  return 0;
}

// "A" or "A..B".
bool ParseFrames(const std::string& text, host::RenderOptions& options) {
  auto number = [](const std::string& s) -> std::optional<Int32> {
    Int32 v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
  };
  const auto dots = text.find("..");
  const auto a = number(text.substr(0, dots));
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
  auto padded = [frame](std::size_t digits) {
    const std::string number = std::to_string(frame < 0 ? -Int64(frame) : Int64(frame));
    const std::string zeros(digits > number.size() + (frame < 0) ? digits - number.size() - (frame < 0) : 0, '0');
    return (frame < 0 ? "-" : "") + zeros + number;
  };
  const size_t slash = out.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t last = out.find_last_of('#');
  if (last != std::string::npos && last >= nameStart) {
    size_t first = last;
    while (first > nameStart && out[first - 1] == '#') --first;
    return out.substr(0, first) + padded(last - first + 1) + out.substr(last + 1);
  }
  size_t dot = out.find_last_of('.');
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
  std::string error;
  host::DocumentPtr doc = host::LoadScene(args.scene, error);
  if (!doc) {
    Report(error);
    return kBadInput;
  }
  host::SetActiveDocument(doc.get());
  for (const std::string& set : args.sets) {
    if (!app::ApplyAssignment(doc.get(), set, error)) {
      Report("render: " + error);
      return kBadInput;
    }
  }
  // Frames are written as they finish; a failed write stops the render.
  const bool several = options.firstFrame && *options.lastFrame > *options.firstFrame;
  options.deliver = [&](host::FrameImage& frame, std::string& writeError) {
    const std::string path = FramePath(args.out, frame.frame, several);
    // Rows go to the file straight from the frame's memory.
    const size_t perRow = size_t(frame.width) * 4;
    const host::ImageRows rows{frame.width, frame.height,
                               [&](int y, std::vector<float>&) { return frame.rgba.data() + size_t(y) * perRow; }};
    if (!host::WriteImage(path, rows, writeError)) return false;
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

int RunSave(const GlobalOptions& global, const SaveArgs& args) {
  auto module = StartPlugin(global);
  if (!module) return kFailed;
  std::string error;
  host::DocumentPtr doc = host::LoadScene(args.scene, error);
  if (!doc) {
    Report(error);
    return kBadInput;
  }
  if (!host::SaveScene(doc.get(), args.out, error)) {
    Report(error);
    return kFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"orbelo-host: loads one plug-in folder and runs it in the host"};
  app.fallthrough();
  GlobalOptions global;
  app.add_option("--plugins", global.plugins, "plug-in folder")->capture_default_str();
  app.add_option("--api", global.api, "host API version handed to the module")->capture_default_str();
  app.add_option("--refuse", global.refuse, "refuse the registration of these plug-in ids");
  app.add_option("--answer", global.answer, "how message boxes are answered")
      ->check(CLI::IsMember({"yes", "no"}))
      ->capture_default_str();

  app.add_subcommand("console", "load the plug-in and list its registrations (the default)");

  RenderArgs renderArgs;
  CLI::App* render = app.add_subcommand("render", "render a scene through its video posts");
  render->add_option("SCENE", renderArgs.scene, "scene file")->required();
  render->add_option("-o,--output", renderArgs.out, "output image (.png 8-bit, .tif/.tiff float)")->required();
  render->add_option("--frames", renderArgs.frames, "frame A or range A..B (default: the document's first frame)");
  render->add_option("--width", renderArgs.width, "image width (default: the render settings)")
      ->check(CLI::Range(Int32{1}, static_cast<Int32>(host::kMaxImageSide)));
  render->add_option("--height", renderArgs.height, "image height (default: the render settings)")
      ->check(CLI::Range(Int32{1}, static_cast<Int32>(host::kMaxImageSide)));
  render->add_flag("--editor", renderArgs.editor, "an editor render instead of an external one");
  render->add_option("--view-query", renderArgs.viewQuery, "render-region mode of the render view")
      ->capture_default_str();
  render->add_option("--set", renderArgs.sets, "NODE.ID=VALUE with NODE tag, camera, vp or render");
  render->add_option("--threads", renderArgs.threads, "render threads (0: all cores)")
      ->check(CLI::Range(Int32{0}, kMaxThreads))
      ->capture_default_str();
  render->add_option("--samples", renderArgs.samples,
                     "rays per pixel on a regular sub-pixel grid (default: the render settings' HOST_RENDER_SAMPLES, else 1)")
      ->check(CLI::Range(Int32{1}, host::kMaxSamples));
  render->add_flag("--progress", renderArgs.progress, "progress lines on stderr for large renders");

  SaveArgs saveArgs;
  CLI::App* save = app.add_subcommand("save", "load a scene and save it again");
  save->add_option("SCENE", saveArgs.scene, "scene file")->required();
  save->add_option("OUT", saveArgs.out, "scene file to write")->required();

  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line, and the documented code for a wrong command line, whatever CLI11's own is.
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    Report("orbelo-host: " + what);
    return kBadInput;
  }

  if (render->parsed()) return RunRender(global, renderArgs);
  if (save->parsed()) return RunSave(global, saveArgs);
  return RunConsole(global);
}
