// orbelo-host draw with stereoscopic rendering on: the camera marker, the two eyes and, with
// convergence, the aim point, read back from the recorded drawing calls in world space.
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace e2e {
namespace {

// Pen colours as the cases read them: white for the camera, red for eye 0 and cyan for eye 1.
const Vec kWhite{1, 1, 1};
const Vec kRed{1, 0, 0};
const Vec kCyan{0, 1, 1};
// Where the tagged camera stands; it is not turned.
const Vec kCamera{10, 20, 30};

// The camera is not turned, so its x axis is world x.
Vec AlongX(double x) { return kCamera + Vec{x, 0, 0}; }

// A frame as SetMatrix_Matrix passes it: offset and three axes.
struct Frame {
  // Until the first SetMatrix_Matrix line the frame is the identity with no offset, and Apply maps
  // a point given in it to world space.
  Vec off;
  Vec x{1, 0, 0};
  Vec y{0, 1, 0};
  Vec z{0, 0, 1};
  Vec Apply(const Vec& p) const { return off + x * p.x + y * p.y + z * p.z; }
};

struct Sphere {
  Vec colour;
  Vec centre;  // world
};

struct Stroke {
  Vec pen;
  // The last width set with SetDrawParam 1000 before the line was drawn.
  int width = 0;
  Vec from;  // world
  Vec to;
  // The last number on the DrawLine line; the test expects it to equal the plug-in build's NOCLIP
  // value.
  int flags = 0;
  // Only the length is fixed, square to the viewing axis z: the aim point's tick.
  std::optional<double> tickLength;
};

// What the tag drew from its first sphere on, the camera marker, onwards.
struct StereoDrawing {
  // Kept in drawing order; the test compares them index by index.
  std::vector<Sphere> spheres;
  std::vector<Stroke> strokes;
};

// Every innermost "(x, y, z)" of a line, in order.
std::vector<Vec> Vectors(const std::string& line) {
  // Each '(' restarts the search, so only the innermost parentheses yield a vector, and a ')' with
  // no open '(' is ignored. The comma is read into a char and thrown away, so "DrawLine (1, 2, 3)
  // (4, 5, 6) 2048" gives two vectors.
  std::vector<Vec> vectors;
  size_t open = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '(') {
      open = i;
    } else if (line[i] == ')' && open != std::string::npos) {
      Vec v;
      char comma = 0;
      std::istringstream(line.substr(open + 1, i - open - 1)) >> v.x >> comma >> v.y >> comma >> v.z;
      vectors.push_back(v);
      open = std::string::npos;
    }
  }
  return vectors;
}

// Pen, width and frame carry over from the calls that set them to every later draw call. A sphere
// takes its colour from its third vector and its centre from the first, moved into world space.
// Lines drawn before the first sphere are dropped, so the gizmo's own lines never reach strokes.
StereoDrawing ReadCalls(const std::string& log) {
  StereoDrawing drawing;
  Frame frame;
  Vec pen;
  int width = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<Vec> v = Vectors(line);
    if (line.rfind("SetMatrix_Matrix ", 0) == 0 && v.size() == 4) {
      frame = {v[0], v[1], v[2], v[3]};
    } else if (line.rfind("SetPen ", 0) == 0 && v.size() == 1) {
      pen = v[0];
    } else if (line.rfind("SetDrawParam 1000 ", 0) == 0) {
      // 18 is the length of "SetDrawParam 1000 ", so the width starts right after it.
      width = std::stoi(line.substr(18));
    } else if (line.rfind("DrawSphere ", 0) == 0 && v.size() == 3) {
      drawing.spheres.push_back({v[2], frame.Apply(v[0])});
    } else if (line.rfind("DrawLine ", 0) == 0 && v.size() == 2 && !drawing.spheres.empty()) {
      drawing.strokes.push_back({pen, width, frame.Apply(v[0]), frame.Apply(v[1]),
                                 std::stoi(line.substr(line.rfind(' ') + 1)), std::nullopt});
    }
  }
  return drawing;
}

// A tolerance of 1e-5 in world units, applied to both positions and colours.
bool Near(const Vec& a, const Vec& b) { return Length(a - b) < 1e-5; }

// A line of sight of 20 from an eye along a unit direction, 5 pixels wide.
Stroke Sight(const Vec& pen, const Vec& from, const Vec& direction) {
  // The length is 20 only when direction is a unit vector; kUpLeft and the convergence directions
  // are built to be.
  return {pen, 5, from, from + direction * 20.0, 0, std::nullopt};
}
Stroke Thin(const Vec& pen, const Vec& from, const Vec& to) { return {pen, 1, from, to, 0, std::nullopt}; }
// A tick starts at the aim point; its to is a placeholder, since Matches checks only the length
// and that the tick has no z extent.
Stroke Tick(const Vec& aim, double length) { return {kWhite, 1, aim, aim, 0, length}; }

struct StereoCase {
  const char* name;
  nlohmann::json tag;
  nlohmann::json videoPost;
  bool stereo;
  std::vector<Sphere> spheres;
  std::vector<Stroke> strokes;
  nlohmann::json shaders = nlohmann::json::array();
};

void PrintTo(const StereoCase& c, std::ostream* os) { *os << c.name; }

// Separation 6 throughout: the eyes' records stand 3 to either side of the camera.
nlohmann::json StereoTag(nlohmann::json extra) {
  // Defaults: no turn, separation 6, method 0, no convergence, zero parallax at 100. Only an
  // object in extra is merged, and its keys replace these defaults.
  nlohmann::json tag = {{"ORBELOTAG_PROJECTION", IntValue(0)},        {"ORBELOTAG_USE_DIRECTION", BoolValue(true)},
                        {"ORBELOTAG_EYE_SEPARATION", FloatValue(6)},  {"ORBELOTAG_STEREO_METHOD", IntValue(0)},
                        {"ORBELOTAG_CONVERGENCE", IntValue(0)},       {"ORBELOTAG_ZERO_PARALLAX", FloatValue(100)},
                        {"ORBELOTAG_DIRECTION_PITCH", FloatValue(0)}, {"ORBELOTAG_DIRECTION_HEADING", FloatValue(0)}};
  if (extra.is_object()) tag.update(extra);
  return tag;
}

const Vec kAhead{0, 0, 1};
// Pitch 0.4 up, heading -0.7 to the left: (sin h cos p, sin p, cos h cos p).
const Vec kUpLeft{std::sin(-0.7) * std::cos(0.4), std::sin(0.4), std::cos(-0.7) * std::cos(0.4)};
// The zero-parallax point, 100 straight ahead of the unturned camera.
const Vec kAim = kCamera + Vec{0, 0, 100};

std::vector<StereoCase> Cases() {
  const Sphere marker{kWhite, kCamera};
  // The camera first draws its own sight and a thin line to the aim point. Then each eye draws a
  // sight towards the aim, a thin line to it and a tick; for eye 0 at x − 3 the direction is (3,
  // 0, 100) normalised.
  const std::vector<Stroke> converging = {
      Sight(kWhite, kCamera, kAhead),
      Thin(kWhite, kCamera, kAim),
      Sight(kRed, AlongX(-3), Normalized(kAim - AlongX(-3))),
      Thin(kRed, AlongX(-3), kAim),
      Tick(kAim, 35),
      Sight(kCyan, AlongX(3), Normalized(kAim - AlongX(3))),
      Thin(kCyan, AlongX(3), kAim),
      Tick(kAim, 35),
  };
  std::vector<Stroke> cylinder = converging;
  // Indices 4 and 7 are the two ticks; with a radius of 40 each is 20 long.
  cylinder[4] = cylinder[7] = Tick(kAim, 20);
  // Sphere and stroke counts must match exactly, so an empty list means nothing at all is drawn
  // after the gizmo, or no sphere starts the recording.
  return {
      {"AheadTheEyesStandAcrossTheCamera",
       StereoTag({}),
       {},
       true,
       {marker, {kRed, AlongX(-3)}, {kCyan, AlongX(3)}},
       {Sight(kWhite, kCamera, kAhead), Sight(kRed, AlongX(-3), kAhead), Sight(kCyan, AlongX(3), kAhead)}},
      {"PitchTurnsUpAndHeadingToTheLeft",
       StereoTag({{"ORBELOTAG_DIRECTION_PITCH", FloatValue(0.4)}, {"ORBELOTAG_DIRECTION_HEADING", FloatValue(-0.7)}}),
       {},
       true,
       {marker, {kRed, AlongX(-3)}, {kCyan, AlongX(3)}},
       {Sight(kWhite, kCamera, kUpLeft), Sight(kRed, AlongX(-3), kUpLeft), Sight(kCyan, AlongX(3), kUpLeft)}},
      // Method 1 keeps the baseline square to the ray: looking right, eye 0 stands in front.
      {"LookingRightTurnsTheBaselineWithTheRay",
       StereoTag({{"ORBELOTAG_STEREO_METHOD", IntValue(1)}, {"ORBELOTAG_DIRECTION_HEADING", FloatValue(kPi / 2)}}),
       {},
       true,
       {marker, {kRed, kCamera + Vec{0, 0, 3}}, {kCyan, kCamera + Vec{0, 0, -3}}},
       {Sight(kWhite, kCamera, {1, 0, 0}), Sight(kRed, kCamera + Vec{0, 0, 3}, {1, 0, 0}),
        Sight(kCyan, kCamera + Vec{0, 0, -3}, {1, 0, 0})}},
      {"ConvergenceAimsBothEyesAtTheZeroParallaxPoint",
       StereoTag({{"ORBELOTAG_CONVERGENCE", IntValue(1)}}),
       {},
       true,
       {marker, {kRed, AlongX(-3)}, {kCyan, AlongX(3)}},
       converging},
      {"TheCylindersTicksAreHalfItsRadius",
       StereoTag({{"ORBELOTAG_PROJECTION", IntValue(2)},
                  {"ORBELOTAG_CYL_RADIUS", FloatValue(40)},
                  {"ORBELOTAG_CONVERGENCE", IntValue(1)}}),
       {},
       true,
       {marker, {kRed, AlongX(-3)}, {kCyan, AlongX(3)}},
       cylinder},
      {"WithoutSeparationThereIsNoAimPoint",
       StereoTag({{"ORBELOTAG_EYE_SEPARATION", FloatValue(0)}, {"ORBELOTAG_CONVERGENCE", IntValue(1)}}),
       {},
       true,
       {marker, {kRed, kCamera}, {kCyan, kCamera}},
       {Sight(kWhite, kCamera, kAhead), Sight(kRed, kCamera, kAhead), Sight(kCyan, kCamera, kAhead)}},
      // A dome fisheye draws in the camera frame turned a quarter down about x.
      {"ADomeFisheyeTurnsTheFrameDown",
       StereoTag({{"ORBELOTAG_PROJECTION", IntValue(1)}, {"ORBELOTAG_FISH_TYPE", IntValue(1)}}),
       {},
       true,
       {marker, {kRed, AlongX(-3)}, {kCyan, AlongX(3)}},
       {Sight(kWhite, kCamera, {0, -1, 0}), Sight(kRed, AlongX(-3), {0, -1, 0}), Sight(kCyan, AlongX(3), {0, -1, 0})}},
      {"OneEyeAtATimeDrawsNoEyes",
       StereoTag({{"ORBELOTAG_CONVERGENCE", IntValue(1)}}),
       {{"ORBELOVP_STEREO_OUTPUT", IntValue(3)}},
       true,
       {marker},
       {Sight(kWhite, kCamera, kAhead), Thin(kWhite, kCamera, kAim)}},
      {"AFalloffOfZeroHidesTheEyes",
       StereoTag({{"ORBELOTAG_STEREO_FALLOFF", BoolValue(true)}, {"ORBELOTAG_STEREO_FALLOFF_SHADER", LinkValue("black")}}),
       {},
       true,
       {marker},
       {Sight(kWhite, kCamera, kAhead)},
       {{{"key", "black"}, {"type", "Xcolor"}, {"container", {{"SHADER_COLOR", VectorValue({0, 0, 0})}}}}}},
      {"StereoOffDrawsTheGizmoOnly", StereoTag({}), {}, false, {}, {}},
      {"TheDirectionSwitchOffDrawsTheGizmoOnly",
       StereoTag({{"ORBELOTAG_USE_DIRECTION", BoolValue(false)}}),
       {},
       true,
       {},
       {}},
  };
}

::testing::AssertionResult Matches(const Stroke& drawn, const Stroke& expected) {
  // For a tick, the end point is replaced by two checks: the length must equal tickLength and the
  // z component must be zero, i.e. square to the unturned camera's viewing axis.
  const bool from = Near(drawn.from, expected.from);
  bool to = Near(drawn.to, expected.to);
  if (expected.tickLength) {
    const Vec d = drawn.to - drawn.from;
    to = std::fabs(Length(d) - *expected.tickLength) < 1e-5 && std::fabs(d.z) < 1e-5;
  }
  if (from && to && Near(drawn.pen, expected.pen) && drawn.width == expected.width)
    return ::testing::AssertionSuccess();
  // The message shows both the drawn and the expected stroke, so a wrong pen, width or end shows
  // directly.
  return ::testing::AssertionFailure() << "pen " << drawn.pen << " width " << drawn.width << " from " << drawn.from
                                       << " to " << drawn.to << ", expected pen " << expected.pen << " width "
                                       << expected.width << " from " << expected.from << " to "
                                       << (expected.tickLength ? "a tick" : "") << expected.to;
}

class DrawStereo : public RenderTest, public ::testing::WithParamInterface<StereoCase> {};

TEST_P(DrawStereo, EyesStandWhereTheRendererPutsThem) {
  const StereoCase& c = GetParam();
  Scene scene;
  // stereo switches stereo rendering for the whole scene; the tag's own settings come from the
  // case.
  scene.stereo = c.stereo;
  scene.cameraPos = kCamera;
  scene.tag = c.tag;
  // videoPost is set only when the case supplies an object; otherwise the scene keeps its own.
  if (c.videoPost.is_object()) scene.videoPost = c.videoPost;
  scene.shaders = c.shaders;
  const std::filesystem::path file = WriteScene(scene);
  // The line flag NOCLIP_D has another value in the older SDK.
  for (const auto& [plugin, noclip] : {std::pair{"orbelo2023", 2048}, std::pair{"Orbelo", 1}}) {
    SCOPED_TRACE(plugin);
    // A 16×12 picture suffices, because only the logged calls are checked.
    const RunResult run = RunHost({"--plugins", PluginFolder(plugin), "draw", file.string(), "-o",
                                   (Dir() / "view.png").string(), "--width", "16", "--height", "12", "--calls"},
                                  Dir() / (std::string(plugin) + ".log"));
    ASSERT_EQ(run.exitCode, 0) << run.log;
    const StereoDrawing drawing = ReadCalls(run.log);
    // The counts are asserted before the loops, so indexing stays in bounds and a wrong count
    // shows the full log.
    ASSERT_EQ(drawing.spheres.size(), c.spheres.size()) << run.log;
    for (size_t i = 0; i < c.spheres.size(); ++i) {
      EXPECT_TRUE(Near(drawing.spheres[i].colour, c.spheres[i].colour)) << "sphere " << i;
      EXPECT_TRUE(Near(drawing.spheres[i].centre, c.spheres[i].centre))
          << "sphere " << i << " at " << drawing.spheres[i].centre << ", expected " << c.spheres[i].centre;
    }
    ASSERT_EQ(drawing.strokes.size(), c.strokes.size()) << run.log;
    for (size_t i = 0; i < c.strokes.size(); ++i) {
      EXPECT_TRUE(Matches(drawing.strokes[i], c.strokes[i])) << "line " << i;
      // Every recorded stroke must carry exactly the NOCLIP value of the plug-in build under test.
      EXPECT_EQ(drawing.strokes[i].flags, noclip) << "line " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawStereo, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StereoCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
