/*
 * Helpers for end-to-end render tests that run the host program on a generated scene and check the
 * image it writes. A test builds a Scene; RenderTest::Render writes it as JSON into a per-test
 * temporary folder, RunHost spawns the host with its output sent to a log file, and the image file
 * read back becomes an Image of float RGBA pixels. Checks turn pixel colours back into view
 * directions through the sky's colour coding and compare them by angle with a model such as
 * EquirectDirection or CubeDirection; other checks compare two images or locate red marker pixels.
 * Failures come back as gtest assertion results or non-fatal failures, and they leave the test's
 * files on disk.
 */
#include "render_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "image_io.h"
#include "sky.h"

extern char** environ;

namespace e2e {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Drops every line that begins with the fixed marker prefix tested below; rfind from position 0
// matches only at the start.
std::vector<std::string> HostLines(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(log)) {
    if (line.rfind("--- Orbelo:", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// Binary mode keeps line endings as written.
std::string FileText(const std::filesystem::path& file) {
  std::ostringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

double Length(const Vec& v) { return std::sqrt(Dot(v, v)); }

Vec Normalized(const Vec& v) {
  const double l = Length(v);
  return l > 0.0 ? v * (1.0 / l) : Vec{};
}

// atan2 of the cross and dot products stays accurate near 0 and pi, where acos loses precision. A
// zero vector, which Direction returns for pixels that are not sky, counts as pi, the largest
// angle, so it fails any smaller tolerance.
double AngleBetween(const Vec& a, const Vec& b) {
  if (Length(a) == 0.0 || Length(b) == 0.0) return kPi;
  return std::atan2(Length(Cross(a, b)), Dot(a, b));
}

std::ostream& operator<<(std::ostream& os, const Vec& v) {
  return os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

// u and v lie in [0, 1] from the image's top left; u=0.5, v=0.5 looks along +Z, u=0.75 along +X,
// and v=0 straight up along +Y.
Vec EquirectDirection(double u, double v) {
  const double longitude = (u - 0.5) * 2.0 * kPi;
  const double latitude = (0.5 - v) * kPi;
  return {std::cos(latitude) * std::sin(longitude), std::sin(latitude), std::cos(latitude) * std::cos(longitude)};
}

const CubeFace& Face(int id) {
  // Each face lists its centre direction, then the axis along which u grows (right) and the one
  // along which v shrinks (up).
  static const CubeFace kFaces[6] = {
      {"L", kFaceL, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {"R", kFaceR, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {"D", kFaceD, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  {"U", kFaceU, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {"B", kFaceB, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, {"F", kFaceF, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
  };
  return kFaces[id];
}

Vec CubeDirection(const CubeFace& face, double u, double v, int rotation) {
  if (rotation == 180) {
    u = 1.0 - u;
    v = 1.0 - v;
  }
  return Normalized(face.centre + face.right * (2.0 * u - 1.0) + face.up * (1.0 - 2.0 * v));
}

Image::Image(int width, int height, std::vector<float> rgba) : width_(width), height_(height), rgba_(std::move(rgba)) {}

// Pixels are row-major with 4 floats each; x and y must lie inside the image.
const float* Image::At(int x, int y) const {
  return rgba_.data() + (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
}

Vec Image::Rgb(int x, int y) const {
  const float* p = At(x, y);
  return {p[0], p[1], p[2]};
}

float Image::Alpha(int x, int y) const { return At(x, y)[3]; }

Vec Image::Direction(int x, int y) const {
  const Vec c = Rgb(x, y);
  // Sky colours lie at 0.5 (or 0.35 on grid lines) from mid grey; anything else is no sky.
  const double spread = Length(c - Vec{0.5, 0.5, 0.5});
  // The 1e-3 band rejects any colour that is not sky, such as object colours or black, and returns
  // the zero vector for it.
  if (std::abs(spread - 0.5) > 1e-3 && std::abs(spread - 0.35) > 1e-3) return {};
  Vec d;
  host::SkyColourToDirection({c.x, c.y, c.z}, d.x, d.y, d.z);
  return d;
}

// Only the three colour channels count; alpha is ignored.
bool Image::IsBlack(int x, int y) const {
  const Vec c = Rgb(x, y);
  return std::abs(c.x) < 1e-6 && std::abs(c.y) < 1e-6 && std::abs(c.z) < 1e-6;
}

// Copies a width-long slice of each row; the region must lie inside the image.
Image Image::Region(int x0, int y0, int width, int height) const {
  std::vector<float> out;
  out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = y0; y < y0 + height; ++y) {
    const float* row = At(x0, y);
    out.insert(out.end(), row, row + static_cast<size_t>(width) * 4);
  }
  return {width, height, std::move(out)};
}

Image Image::MirroredX() const {
  std::vector<float> out(rgba_.size());
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      std::copy_n(At(width_ - 1 - x, y), 4, out.begin() + (static_cast<ptrdiff_t>(y) * width_ + x) * 4);
  return {width_, height_, std::move(out)};
}

Image Image::MirroredY() const {
  std::vector<float> out(rgba_.size());
  for (int y = 0; y < height_; ++y)
    std::copy_n(At(0, height_ - 1 - y), static_cast<size_t>(width_) * 4,
                out.begin() + static_cast<ptrdiff_t>(y) * width_ * 4);
  return {width_, height_, std::move(out)};
}

::testing::AssertionResult LooksAlong(const Image& image, int x, int y, const Vec& expected, double tolerance) {
  const Vec seen = image.Direction(x, y);
  const double angle = AngleBetween(seen, expected);
  if (angle <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") looks along " << seen << ", "
                                       << angle * 180.0 / kPi << " deg from the expected " << Normalized(expected)
                                       << " (tolerance " << tolerance * 180.0 / kPi << " deg)";
}

::testing::AssertionResult FollowsModel(const Image& image, const DirectionModel& model, double tolerance, int step) {
  // step must be positive. The grid takes every step-th column and row plus the last one, so width
  // 10 with step 4 samples x = 0, 4, 8, 9, and the right and bottom edges are always checked.
  if (image.Empty()) return ::testing::AssertionFailure() << "no image";
  std::vector<int> xs, ys;
  for (int x = 0; x < image.Width(); x += step) xs.push_back(x);
  if (xs.back() != image.Width() - 1) xs.push_back(image.Width() - 1);
  for (int y = 0; y < image.Height(); y += step) ys.push_back(y);
  if (ys.back() != image.Height() - 1) ys.push_back(image.Height() - 1);
  int checked = 0, off = 0, worstX = 0, worstY = 0;
  double worst = -1.0;
  Vec worstExpected;
  for (int y : ys) {
    for (int x : xs) {
      // The model gets the pixel centre in [0, 1]; it returns no value for pixels it does not
      // cover, and those are left out of the count.
      const auto expected = model((x + 0.5) / image.Width(), (y + 0.5) / image.Height());
      if (!expected) continue;
      ++checked;
      const double angle = AngleBetween(image.Direction(x, y), *expected);
      if (angle > tolerance) ++off;
      // The worst pixel is kept so that the failure message can describe it in LooksAlong's
      // wording.
      if (angle > worst) {
        worst = angle;
        worstX = x;
        worstY = y;
        worstExpected = *expected;
      }
    }
  }
  // A model that covers no pixel fails, so a check cannot pass by testing nothing.
  if (checked == 0) return ::testing::AssertionFailure() << "the model skipped every pixel";
  if (off == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << off << " of " << checked << " pixels off the model; worst "
                                       << LooksAlong(image, worstX, worstY, worstExpected, tolerance).message();
}

double MaxRgbDifference(const Image& a, const Image& b) {
  // Images of different sizes give infinity, so any tolerance comparison fails.
  if (a.Width() != b.Width() || a.Height() != b.Height()) return std::numeric_limits<double>::infinity();
  double worst = 0.0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const Vec d = a.Rgb(x, y) - b.Rgb(x, y);
      worst = std::max({worst, std::abs(d.x), std::abs(d.y), std::abs(d.z)});
    }
  }
  return worst;
}

int CountDifferentPixels(const Image& a, const Image& b, double tolerance) {
  // Images of different sizes count as int max, more than any allowed number of pixels.
  if (a.Width() != b.Width() || a.Height() != b.Height()) return std::numeric_limits<int>::max();
  int count = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const Vec d = a.Rgb(x, y) - b.Rgb(x, y);
      if (std::max({std::abs(d.x), std::abs(d.y), std::abs(d.z)}) > tolerance) ++count;
    }
  }
  return count;
}

// Red above 0.1, with green and blue near zero.
bool IsRedMarker(const Vec& rgb) { return rgb.x > 0.1 && std::abs(rgb.y) < 0.02 && std::abs(rgb.z) < 0.02; }

std::optional<Centroid> RedMarkerCentroid(const Image& image) {
  Centroid c;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      if (!IsRedMarker(image.Rgb(x, y))) continue;
      c.x += x;
      c.y += y;
      ++c.pixels;
    }
  }
  // No marker gives nullopt instead of dividing by zero; otherwise the result is the mean pixel
  // position of the marker pixels.
  if (c.pixels == 0) return std::nullopt;
  c.x /= c.pixels;
  c.y /= c.pixels;
  return c;
}

// Each value is a one-key object that names its type; IntValue(3) gives {"int": 3}.
nlohmann::json IntValue(int v) { return {{"int", v}}; }
nlohmann::json FloatValue(double v) { return {{"float", v}}; }
nlohmann::json BoolValue(bool v) { return {{"bool", v}}; }
nlohmann::json VectorValue(const Vec& v) { return {{"vector", {v.x, v.y, v.z}}}; }
nlohmann::json LinkValue(const std::string& key) { return {{"link", key}}; }

// Position goes at top level; radius and display colour go in the object's container.
nlohmann::json Sphere(const Vec& centre, double radius, const Vec& colour) {
  return {{"type", "Osphere"},
          {"pos", {centre.x, centre.y, centre.z}},
          {"container", {{"PRIM_SPHERE_RADIUS", FloatValue(radius)}, {"OBJ_COLOR", VectorValue(colour)}}}};
}

nlohmann::json Box(const Vec& centre, const Vec& size, const Vec& colour) {
  return {{"type", "Ocube"},
          {"pos", {centre.x, centre.y, centre.z}},
          {"container", {{"PRIM_CUBE_SIZE", VectorValue(size)}, {"OBJ_COLOR", VectorValue(colour)}}}};
}

// The sky comes first, the test's objects follow, and the camera comes last under the key cam,
// which the view refers to; the camera's one tag takes the test's tag container.
nlohmann::json Scene::ToJson() const {
  nlohmann::json objectList = nlohmann::json::array();
  objectList.push_back({{"type", "Osky"}, {"name", "Sky"}});
  for (const auto& object : objects) objectList.push_back(object);
  objectList.push_back({{"key", "cam"},
                        {"type", "Ocamera"},
                        {"name", "Camera"},
                        {"pos", {cameraPos.x, cameraPos.y, cameraPos.z}},
                        {"rot", {cameraRot.x, cameraRot.y, cameraRot.z}},
                        {"tags", {{{"type", "ID_ORBELOTAG"}, {"container", tag}}}}});
  // A single frame at 30 fps; width and height are written as floats, and the test's videoPost
  // container configures the one video post.
  return {{"orbelo_scene", 1},
          {"document", {{"name", "e2e"}, {"fps", 30}, {"minFrame", 0}, {"maxFrame", 0}, {"frame", 0}}},
          {"renderData",
           {{{"name", "Render Settings"},
             {"active", true},
             {"container",
              {{"HOST_RENDER_WIDTH", FloatValue(width)},
               {"HOST_RENDER_HEIGHT", FloatValue(height)},
               {"HOST_RENDER_FRAMERATE", FloatValue(30)},
               {"HOST_RENDER_ALPHA", BoolValue(true)},
               {"HOST_RENDER_STEREO", BoolValue(stereo)}}},
             {"videoPosts", {{{"type", "ID_ORBELOVP"}, {"container", videoPost}}}}}}},
          {"shaders", shaders},
          {"objects", objectList},
          {"view", {{"camera", "cam"}, {"renderRegion", 0}}}};
}

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last lines of a log, enough to see why a run failed.
std::string Tail(const std::string& log) {
  constexpr size_t kKeep = 2000;
  // Keeps the last 2000 characters and marks a cut with a leading "...".
  return log.size() <= kKeep ? log : "..." + log.substr(log.size() - kKeep);
}

}  // namespace

RunResult RunHost(const std::vector<std::string>& args, const std::filesystem::path& logFile) {
  RunResult result;
  // argv[0] is the program path. argv points into storage, so storage must outlive the spawn; the
  // list ends with the null that posix_spawn needs.
  std::vector<std::string> storage{ORBELO_HOST_PROGRAM};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin reads /dev/null and so gets end of file at once; stdout truncates the log file and
  // stderr is duplicated onto it, so both streams land in one file in order.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, ORBELO_HOST_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // When the spawn fails, the log holds the error text and exitCode keeps RunResult's default.
  if (spawned != 0) {
    result.log = std::string("cannot start " ORBELO_HOST_PROGRAM ": ") + std::strerror(spawned);
    return result;
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Death by a signal reports 128 plus its number, as shells do; SIGSEGV (11) gives 139.
    result.exitCode = 128 + WTERMSIG(status);
  }
  result.log = ReadFile(logFile);
  return result;
}

std::string PluginFolder(const std::string& name) { return std::string(ORBELO_PLUGIN_ROOT) + "/" + name; }

std::string TestNamePart(std::string text) {
  // Every character that is not a letter or digit becomes '_'; "dome 2.5" gives "dome_2_5".
  std::replace_if(text.begin(), text.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return text;
}

void RenderTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Names of parameterised tests hold '/', which would otherwise make a subfolder.
  std::replace(name.begin(), name.end(), '/', '_');
  // The pid keeps concurrent runs of the same test apart; leftovers from an earlier run with that
  // name are removed first.
  dir_ = std::filesystem::temp_directory_path() / ("orbelo-e2e-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void RenderTest::TearDown() {
  // A failing test keeps its folder and prints its path, so the scene, log and image can be looked
  // at.
  if (HasFailure()) {
    std::cerr << "render files kept in " << dir_ << "\n";
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path RenderTest::NextPath(const std::string& stem, const std::string& extension) {
  // The counter is incremented before use and is shared by all stems, so a test's first Render
  // writes scene1.json, frame2.tif and log3.txt.
  return dir_ / (stem + std::to_string(++counter_) + extension);
}

std::filesystem::path RenderTest::WriteScene(const Scene& scene) {
  const std::filesystem::path path = NextPath("scene", ".json");
  std::ofstream(path) << scene.ToJson().dump(2);
  return path;
}

Image RenderTest::RenderFile(const std::filesystem::path& scene, const std::vector<std::string>& extraArgs) {
  const std::filesystem::path out = NextPath("frame", ".tif");
  std::vector<std::string> args{"render", scene.string(), "-o", out.string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const RunResult run = RunHost(args, NextPath("log", ".txt"));
  std::string command = "orbelo-host";
  for (const std::string& a : args) command += " " + a;
  if (run.exitCode != 0) {
    // ADD_FAILURE does not stop the test; the empty Image returned lets later checks such as
    // FollowsModel report "no image".
    ADD_FAILURE() << command << "\nexited with " << run.exitCode << ":\n" << Tail(run.log);
    return {};
  }
  host::FloatImage image;
  std::string error;
  if (!host::ReadImage(out.string(), image, error)) {
    // The image read failed even though the host exited 0; the command is repeated so the failure
    // can be reproduced.
    ADD_FAILURE() << command << "\n" << error;
    return {};
  }
  return {image.width, image.height, std::move(image.rgba)};
}

Image RenderTest::Render(const Scene& scene, const std::vector<std::string>& extraArgs) {
  return RenderFile(WriteScene(scene), extraArgs);
}

}  // namespace e2e
