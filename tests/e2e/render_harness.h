// End-to-end render harness: builds scene files, renders them with the orbelo-host program
// and the real plug-in, and reads the float TIFF it writes back for pixel checks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

constexpr double kPi = 3.14159265358979323846;

// The text's lines, without their ends.
std::vector<std::string> Lines(const std::string& text);
// A run's lines that are not the plug-in's console lines.
std::vector<std::string> HostLines(const std::string& log);
// The file's bytes; empty when it cannot be read.
std::string FileText(const std::filesystem::path& file);

// A direction or colour in the host's frame: +X right, +Y up, +Z forward.
struct Vec {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec operator-(const Vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec operator*(double s) const { return {x * s, y * s, z * s}; }
  Vec operator-() const { return {-x, -y, -z}; }
};
double Dot(const Vec& a, const Vec& b);
Vec Cross(const Vec& a, const Vec& b);
double Length(const Vec& v);
Vec Normalized(const Vec& v);
// The angle between two directions in radians; pi when either is zero.
double AngleBetween(const Vec& a, const Vec& b);
std::ostream& operator<<(std::ostream& os, const Vec& v);

// Direction of an equirectangular image point: u = 0.5 looks along +Z, u grows to the
// right (+X at 0.75), v = 0 is the zenith and v = 1 the nadir.
Vec EquirectDirection(double u, double v);

// Cube faces as the video post numbers them, seen from inside the cube: the direction
// through the face centre and the directions towards its right and top edges.
struct CubeFace {
  const char* name;
  int id;
  Vec centre;
  Vec right;
  Vec up;
};
enum : int { kFaceL = 0, kFaceR = 1, kFaceD = 2, kFaceU = 3, kFaceB = 4, kFaceF = 5 };
const CubeFace& Face(int id);
// Direction through the point (u, v) of a face image (v down) turned by 0 or 180 degrees.
Vec CubeDirection(const CubeFace& face, double u, double v, int rotation = 0);

// A float RGBA frame, row-major from the top.
class Image {
 public:
  Image() = default;
  Image(int width, int height, std::vector<float> rgba);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  Vec Rgb(int x, int y) const;
  float Alpha(int x, int y) const;
  // The view direction the direction-coded sky gives for the pixel's colour; the zero
  // vector where the colour is no sky colour (black, an object).
  Vec Direction(int x, int y) const;
  bool IsBlack(int x, int y) const;
  Image Region(int x0, int y0, int width, int height) const;
  Image MirroredX() const;
  Image MirroredY() const;

 private:
  const float* At(int x, int y) const;

  int width_ = 0;
  int height_ = 0;
  std::vector<float> rgba_;
};

// Success when the pixel's sky direction is within tolerance (radians) of expected.
::testing::AssertionResult LooksAlong(const Image& image, int x, int y, const Vec& expected, double tolerance);

// Checks every step-th pixel, and the last row and column, against a projection model
// that gives the expected direction for a pixel centre's uv ((x + 0.5) / width, (y + 0.5) /
// height) or nothing to skip it. The failure names the pixel farthest off and the count.
using DirectionModel = std::function<std::optional<Vec>(double u, double v)>;
::testing::AssertionResult FollowsModel(const Image& image, const DirectionModel& model, double tolerance, int step);

// Largest per-channel RGB difference of two images of the same size; infinity when the
// sizes differ.
double MaxRgbDifference(const Image& a, const Image& b);
// Number of pixels whose RGB differs by more than tolerance.
int CountDifferentPixels(const Image& a, const Image& b, double tolerance);

// Centroid of the pixels of a pure red marker object (green and blue zero, red lit): the sky
// never has green or blue near zero and empty pixels are black.
struct Centroid {
  double x = 0.0;
  double y = 0.0;
  int pixels = 0;
};
bool IsRedMarker(const Vec& rgb);
std::optional<Centroid> RedMarkerCentroid(const Image& image);

// Typed container values of the scene format.
nlohmann::json IntValue(int v);
nlohmann::json FloatValue(double v);
nlohmann::json BoolValue(bool v);
nlohmann::json VectorValue(const Vec& v);
nlohmann::json LinkValue(const std::string& key);

// Host scene objects.
nlohmann::json Sphere(const Vec& centre, double radius, const Vec& colour);
nlohmann::json Box(const Vec& centre, const Vec& size, const Vec& colour);

// A scene of the direction-coded sky and one tagged camera (the view's camera), plus what
// a test adds. Containers are keyed by description symbols.
struct Scene {
  int width = 256;
  int height = 128;
  bool stereo = false;
  Vec cameraPos;
  Vec cameraRot;  // heading, pitch, bank
  nlohmann::json tag = nlohmann::json::object();
  nlohmann::json videoPost = nlohmann::json::object();
  nlohmann::json objects = nlohmann::json::array();
  nlohmann::json shaders = nlohmann::json::array();

  nlohmann::json ToJson() const;
};

// What one run of the program left behind.
struct RunResult {
  int exitCode = -1;  // 128 + signal when the program was killed
  std::string log;    // stdout and stderr
};

// Runs the program with the arguments (without the program name), no shell, stdin from
// /dev/null, stdout and stderr into logFile.
RunResult RunHost(const std::vector<std::string>& args, const std::filesystem::path& logFile);

std::string PluginFolder(const std::string& name);

// A text as a test-name part: every character but letters and digits becomes '_'.
std::string TestNamePart(std::string text);

// Fixture giving each test its own temporary directory, kept when the test fails.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path WriteScene(const Scene& scene);
  // Renders a scene file into a float TIFF and reads it back; a failing run or an
  // unreadable output is a test failure and answers an empty image.
  Image RenderFile(const std::filesystem::path& scene, const std::vector<std::string>& extraArgs = {});
  Image Render(const Scene& scene, const std::vector<std::string>& extraArgs = {});

 private:
  std::filesystem::path NextPath(const std::string& stem, const std::string& extension);

  std::filesystem::path dir_;
  int counter_ = 0;
};

}  // namespace e2e
