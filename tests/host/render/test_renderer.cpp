// The host renderer and its scene tracer: hook order, running settings, stereo passes and
// merges, per-pixel hooks, pinhole rays against the direction-coded sky, alpha and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "host.h"
#include "image_io.h"
#include "sky.h"
#include "tracer.h"

namespace {

// Plug-in id under which SetUp registers the Recorder video post and by which AddRecorder
// allocates its nodes.
constexpr Int32 kRecorderId = 1099001;
// Default image size of Render and of Record::Reset, so the per-pixel counters match the rendered
// grid.
constexpr Int32 kWidth = 32;
constexpr Int32 kHeight = 24;
// Length of the unnormalised light direction (-0.4, 1, -0.6): sqrt(0.16 + 1 + 0.36) = sqrt(1.52),
// about 1.2329.
const double kLightLength = std::sqrt(0.4 * 0.4 + 1.0 + 0.6 * 0.6);

// Diffuse shade of a surface whose normal makes dot(n, L) * |L| = lightDot with the
// light's unnormalised direction (-0.4, 1, -0.6).
float Shade(double color, double lightDot) {
  // Ambient 0.25 plus 0.75 of the clamped cosine. For colour 0.8 facing -Z (lightDot 0.6): 0.6 /
  // 1.2329 = 0.487, so 0.8 * (0.25 + 0.365) is about 0.492. A face turned away from the light
  // keeps only 0.8 * 0.25 = 0.2, the value the plane seen from below expects.
  return static_cast<float>(color * (0.25 + 0.75 * std::max(0.0, lightDot / kLightLength)));
}

// ---- A recording video post ----------------------------------------------------------

// What one recorder (by node name) answers.
struct Config {
  // What GetRenderInfo answers. The per-pixel tests set EXECUTEPIXEL and the lens tests set
  // CUSTOMLENS to get those hooks called.
  VIDEOPOSTINFO info = VIDEOPOSTINFO::NONE;
  bool stereoOn = false;  // AllocateBuffers switches stereo on in the running settings
  bool alphaOff = false;  // ... and alpha off
  // What StereoGetCameraCountRenderer answers. It only matters when stereo is on in the running
  // settings.
  Int32 passCount = 0;
  std::vector<std::optional<Matrix>> cameras;  // per pass; none: StereoGetCameraInfo answers false
  // StereoMergeImages' answer: true keeps what the merge wrote into the frame, false keeps pass 0.
  bool merge = false;
  // Written into every pixel of the merge destination before the answer is given.
  host::Rgba mergeColor{0.1f, 0.2f, 0.3f, 0.5f};
  std::optional<Int32> stopAtFrame;  // Execute(FRAME, open) of that frame answers USERBREAK
  // CreateRay's direction for pixel (x, y).
  std::function<Vector(Float, Float)> lens = [](Float, Float) { return Vector(); };
  bool markPixels = false;  // ExecutePixel writes x / 1000 and line / 1000 into red and green
};

struct Record {
  std::map<std::string, Config> configs;
  std::vector<std::string> log;
  Int32 width = kWidth;
  Int32 height = kHeight;
  // One counter per pixel, indexed y * width + x, for ExecutePixel and CreateRay. They are atomic
  // because render threads may call the hooks at the same time.
  std::vector<std::atomic<int>> pixelCalls;
  std::vector<std::atomic<int>> rayCalls;
  std::atomic<int> strayCalls{0};  // per-pixel calls off the pixel grid
  // Copy of the settings the camera count was asked with. renderOpenSettings is the copy seen at
  // Execute(RENDER, open); the running-settings test compares the two.
  BaseContainer countSettings;
  BaseContainer renderOpenSettings;
  bool countGotDocumentSettings = false;
  // Set if a VPBUFFER_RGBA buffer is found at frame open or close, that is, outside any pass.
  bool bufferOutsidePass = false;
  std::vector<Int32> bufferInfo;
  bool linesOutsideRefused = false;
  // Row 0 of the pass buffer as read at Execute(RENDER, close). It is emptied if that read fails.
  std::vector<Float32> closeRow0;
  // A copy of each merge source's floats. destStart holds the destination as the merge received
  // it, before mergeColor overwrites it.
  std::vector<std::vector<Float32>> mergeSources;
  std::vector<Float32> destStart;

  // Rebuilds both counter vectors at the new size with every count at zero. They are replaced
  // rather than resized because std::atomic cannot be copied or moved.
  void Reset(Int32 w, Int32 h) {
    width = w;
    height = h;
    pixelCalls = std::vector<std::atomic<int>>(static_cast<size_t>(w * h));
    rayCalls = std::vector<std::atomic<int>>(static_cast<size_t>(w * h));
  }
};
// The record that every Recorder hook writes into. SetUp points it at the fixture's record and
// TearDown sets it back to null.
Record* g_record = nullptr;

// Recorders are told apart only by node name, which keys Record::configs and prefixes every log
// entry.
std::string Name(const GeListNode* node) { return static_cast<const BaseList2D*>(node)->GetName().GetStdString(); }
// Frame number of a time at 30 frames per second.
Int32 FrameOf(const BaseTime& t) { return t.GetFrame(30.0); }

class Recorder : public VideoPostData {
 public:
  // Logs only the multi-render start and end notifications, each with whether the render is
  // external or in the editor. Every message is answered true.
  Bool Message(GeListNode* node, Int32 type, void* data) override {
    if (type == MSG_MULTI_RENDERNOTIFICATION) {
      const auto* note = static_cast<RenderNotificationData*>(data);
      Log(node, std::string("notify ") + (note->start ? "start" : "end") + (note->external ? " external" : " editor"));
    }
    return true;
  }
  // Logs which render CheckIsRunning already reports during allocation. It then edits the render's
  // running settings, never the document's; VideoPostChangesOnlyTheRunningCopyOfTheSettings checks
  // that.
  void AllocateBuffers(BaseVideoPost* node, Render* render, BaseDocument*) override {
    std::string entry = "allocate";
    if (CheckIsRunning(CHECKISRUNNING::EDITORRENDERING)) entry += " editor-running";
    if (CheckIsRunning(CHECKISRUNNING::EXTERNALRENDERING)) entry += " external-running";
    Log(node, entry);
    const Config& c = Of(node);
    if (c.stereoOn || c.alphaOff) {
      BaseContainer bc = render->GetRenderData();
      if (c.stereoOn) bc.SetBool(HOST_RENDER_STEREO, true);
      if (c.alphaOff) bc.SetBool(HOST_RENDER_ALPHA, false);
      render->SetRenderData(bc);
    }
  }
  VIDEOPOSTINFO GetRenderInfo(BaseVideoPost* node) override {
    Log(node, "info");
    return Of(node).info;
  }
  // Records the settings the count is asked with and whether they are the document's active render
  // data.
  Int32 StereoGetCameraCountRenderer(BaseVideoPost* node, BaseDocument* doc, RenderData* rd) override {
    Log(node, "count");
    g_record->countSettings = rd->GetData();
    g_record->countGotDocumentSettings = rd == doc->GetActiveRenderData();
    return Of(node).passCount;
  }
  Bool StereoGetCameraInfo(BaseVideoPost* node, BaseDocument*, BaseDraw*, RenderData*, Int32 index,
                           StereoCameraInfo& info) override {
    Log(node, "camera " + std::to_string(index));
    const auto& cameras = Of(node).cameras;
    // An index out of range or an empty entry answers false.
    // PassWithoutCameraInfoUsesTheSceneCamera relies on this to make that pass use the scene
    // camera.
    if (index < 0 || index >= Int32(cameras.size()) || !cameras[size_t(index)]) return false;
    info.m = *cameras[size_t(index)];
    return true;
  }
  RENDERRESULT Execute(BaseVideoPost* node, VideoPostStruct* vps) override {
    const bool open = vps->open;
    switch (vps->vp) {
      case VIDEOPOSTCALL::FRAMESEQUENCE:
        Log(node, open ? "sequence open" : "sequence close");
        break;
      case VIDEOPOSTCALL::FRAME: {
        const Int32 frame = FrameOf(vps->time);
        std::string entry = (open ? "frame open " : "frame close ") + std::to_string(frame);
        // Adds the document's frame only when it differs from the frame being rendered. No
        // expected log carries that suffix, so the document time must follow every frame.
        if (FrameOf(vps->doc->GetTime()) != frame) entry += " doc " + std::to_string(FrameOf(vps->doc->GetTime()));
        Log(node, entry);
        // No RGBA buffer may exist at frame open or close; finding one sets the flag that
        // HooksRunInTheRenderLoopOrder checks.
        if (vps->render->GetBuffer(VPBUFFER_RGBA, -1)) g_record->bufferOutsidePass = true;
        // stopAtFrame is empty unless set, so by default the comparison is false. A stop answered
        // at open must still be followed by the frame's close, which
        // StoppedRenderClosesWhatItOpenedAndFails checks.
        if (open && Of(node).stopAtFrame == frame) return RENDERRESULT::USERBREAK;
        break;
      }
      case VIDEOPOSTCALL::RENDER:
        Log(node, open ? "render open" : "render close");
        if (open) g_record->renderOpenSettings = vps->render->GetRenderData();
        // At render close the pass buffer holds the finished pass, so it is inspected then.
        if (!open) InspectBuffer(vps->render->GetBuffer(VPBUFFER_RGBA, -1));
        break;
      default:
        Log(node, "other call");
        break;
    }
    return RENDERRESULT::OK;
  }
  void ExecutePixel(BaseVideoPost* node, PixelPost* pp, Int32 x, Int32, Int32) override {
    // The call is counted before the channel check, so a buffer not of four floats per pixel still
    // counts but is never written. Off-grid calls count as stray and write nothing.
    if (!Count(g_record->pixelCalls, Float(x), Float(pp->line)) || pp->cpp != 4) return;
    if (Of(node).markPixels) {
      // These marks are what the per-pixel test expects in red and green of the delivered frame,
      // e.g. 0.031 and 0.023 at pixel (31, 23).
      pp->col[0] = Float32(x) / 1000.0f;
      pp->col[1] = Float32(pp->line) / 1000.0f;
    }
  }
  // Counts the position and answers a ray from the origin along the config's lens. CreateRay gets
  // no node, so the node comes from Get().
  void CreateRay(Ray* dst, Float x, Float y) override {
    Count(g_record->rayCalls, x, y);
    dst->p = Vector();
    dst->v = Of(Get()).lens(x, y);
  }
  Bool StereoMergeImages(BaseVideoPost* node, BaseBitmap* dest, const BaseBitmap* const* source,
                         Int32 sourceCount) override {
    Log(node, "merge " + std::to_string(sourceCount));
    // Float count of a four-channel image of dest's size. Each source is read for the same count.
    const size_t floats = size_t(dest->GetBw()) * size_t(dest->GetBh()) * 4;
    g_record->mergeSources.clear();
    for (Int32 i = 0; i < sourceCount; ++i) {
      const Float32* p = source[i]->GetFloatPixels();
      g_record->mergeSources.emplace_back(p, p + floats);
    }
    g_record->destStart.assign(dest->GetFloatPixels(), dest->GetFloatPixels() + floats);
    const Config& c = Of(node);
    Float32* out = dest->GetFloatPixels();
    // i % 4 picks the channel, so every destination pixel becomes mergeColor.
    for (size_t i = 0; i < floats; ++i) out[i] = c.mergeColor[i % 4];
    return c.merge;
  }

 private:
  // operator[] inserts a default Config for a name that has none, so such a node answers the
  // defaults.
  static const Config& Of(const GeListNode* node) { return g_record->configs[Name(node)]; }
  static void Log(const GeListNode* node, const std::string& entry) {
    g_record->log.push_back(Name(node) + ": " + entry);
  }
  static bool Count(std::vector<std::atomic<int>>& calls, Float x, Float y) {
    // Only whole positions inside the image count per pixel. A fractional x such as 3.25, a
    // negative one, or one past the width or height adds to strayCalls instead.
    if (x != std::floor(x) || y != std::floor(y) || x < 0 || y < 0 || x >= g_record->width || y >= g_record->height) {
      ++g_record->strayCalls;
      return false;
    }
    ++calls[size_t(y) * size_t(g_record->width) + size_t(x)];
    return true;
  }
  static void InspectBuffer(VPBuffer* buffer) {
    if (!buffer) return;
    // Resolution, bit depth and channels per pixel; the per-pixel test expects 32, 24, 32 and 4.
    g_record->bufferInfo = {buffer->GetInfo(VPGETINFO::XRESOLUTION), buffer->GetInfo(VPGETINFO::YRESOLUTION),
                            buffer->GetInfo(VPGETINFO::BITDEPTH), buffer->GetInfo(VPGETINFO::CPP)};
    const Int32 w = buffer->GetBw(), h = buffer->GetBh();
    // One pixel wider than the buffer, so even a read past the right edge would stay inside this
    // vector.
    std::vector<Float32> line(size_t(w + 1) * 4);
    // Every call here must be refused: a start at x -1, two pixels read from the last column, row
    // h, a depth of 8 instead of 32, and a write to row -1. Short-circuiting stops at the first
    // call that succeeds, and the flag is then false.
    g_record->linesOutsideRefused = !buffer->GetLine(-1, 0, 1, line.data(), 32, false) &&
                                    !buffer->GetLine(w - 1, 0, 2, line.data(), 32, false) &&
                                    !buffer->GetLine(0, h, 1, line.data(), 32, false) &&
                                    !buffer->GetLine(0, 0, 1, line.data(), 8, false) &&
                                    !buffer->SetLine(0, -1, 1, line.data(), 32, false);
    // Filled with -1 first, so a read that writes nothing would show.
    g_record->closeRow0.assign(size_t(w) * 4, -1.0f);
    if (!buffer->GetLine(0, 0, w, g_record->closeRow0.data(), 32, false)) g_record->closeRow0.clear();
  }
};

// Allocator for every recorder node the host creates under kRecorderId.
NodeData* AllocRecorder() { return new Recorder; }

// ---- Scene helpers ---------------------------------------------------------------------

BaseObject* AddObject(BaseDocument* doc, Int32 type, const Vector& pos = Vector(), BaseObject* parent = nullptr) {
  // The object is placed before insertion. Under a parent that position is relative to it, as the
  // render-mode-off child at (0, 300, 0) under a parent at z 500 shows.
  BaseObject* op = BaseObject::Alloc(type);
  op->SetAbsPos(pos);
  doc->InsertObject(op, parent, nullptr);
  return op;
}

// Normalised camera-space direction through the centre of pixel (x, y). Both axes are divided by
// half the width, so pixels are square, and y is flipped so row 0 is at the top. With w 33, h 25
// and tanHalf 0.75, pixel (16, 12) gives (0, 0, 1), and pixel (0, 0) gives (-0.727, 0.545, 1)
// before normalising.
Vector PinholeDirection(Int32 x, Int32 y, Int32 w, Int32 h, double tanHalf) {
  return Vector((x + 0.5 - w / 2.0) / (w / 2.0) * tanHalf, -(y + 0.5 - h / 2.0) / (w / 2.0) * tanHalf, 1.0)
      .GetNormalized();
}

// Turns a pixel's colour back into the direction the direction-coded sky encodes, so a traced ray
// can be compared with the expected one.
Vector SkyDirection(const std::vector<Float32>& rgba, size_t pixel) {
  Vector d;
  host::SkyColourToDirection({rgba[pixel * 4], rgba[pixel * 4 + 1], rgba[pixel * 4 + 2]}, d.x, d.y, d.z);
  return d;
}

void ExpectNear(const Vector& a, const Vector& b, double tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

void ExpectRgba(const host::Rgba& got, const host::Rgba& want, const std::string& what) {
  for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1e-6) << what << " channel " << c;
}

std::vector<Float32> Values(const FloatPixels& pixels) { return {pixels.begin(), pixels.end()}; }

// Pixel (x, y) of a frame stored row by row with four floats per pixel.
host::Rgba PixelOf(const host::FrameImage& frame, Int32 x, Int32 y) {
  const size_t i = (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
  return {frame.rgba[i], frame.rgba[i + 1], frame.rgba[i + 2], frame.rgba[i + 3]};
}

// A forward axis with the matching right and up axes, at the origin.
Matrix Facing(const Vector& right, const Vector& up, const Vector& forward) { return Matrix({}, right, up, forward); }

class RendererTest : public ::testing::Test {
 protected:
  // g_record must point at the record before any hook can run, and the recorder must be registered
  // before AddRecorder allocates it. The new camera then becomes the render view's scene camera.
  void SetUp() override {
    host::ClearRegistry();
    host::SetConsoleEcho(false);
    record_ = std::make_unique<Record>();
    g_record = record_.get();
    record_->Reset(kWidth, kHeight);
    ASSERT_TRUE(RegisterVideoPostPlugin(kRecorderId, "Recorder", 0, &AllocRecorder, "VPrecorder", 0, 0));
    doc_ = host::NewDocument();
    rd_ = doc_->GetActiveRenderData();
    camera_ = CameraObject::Alloc();
    doc_->InsertObject(camera_, nullptr, nullptr);
    doc_->GetRenderBaseDraw()->SetSceneCamera(camera_);
  }
  // The document and its video posts go before g_record is set back to null.
  void TearDown() override {
    doc_.reset();
    host::ClearRegistry();
    g_record = nullptr;
  }

  // Appends a recorder video post with that name and answers.
  BaseVideoPost* AddRecorder(const std::string& name, const Config& config = Config()) {
    BaseVideoPost* vp = BaseVideoPost::Alloc(kRecorderId);
    vp->SetName(name);
    // Walks to the end of the list, so recorders run in the order they are added. last stays null
    // while the list is empty.
    BaseVideoPost* last = rd_->GetFirstVideoPost();
    while (last && last->GetNext()) last = last->GetNext();
    rd_->InsertVideoPost(vp, last);
    record_->configs[name] = config;
    return vp;
  }

  // w and h always override the options' size. The record is reset to that size, so counters match
  // the grid. A failed render is reported, and the possibly empty result is still returned.
  host::RenderResult Render(host::RenderOptions options = {}, Int32 w = kWidth, Int32 h = kHeight) {
    options.width = w;
    options.height = h;
    record_->Reset(w, h);
    host::RenderResult result;
    std::string error;
    EXPECT_TRUE(host::RenderDocument(doc_.get(), options, result, error)) << error;
    return result;
  }

  std::unique_ptr<Record> record_;
  host::DocumentPtr doc_;
  RenderData* rd_ = nullptr;
  CameraObject* camera_ = nullptr;
};

// ---- Hook order ------------------------------------------------------------------------

struct OrderCase {
  const char* label;
  Int32 first;
  Int32 last;
  bool stereo;
  bool editor;
};

// Each entry of the render loop as both enabled recorders A and B log it, in list order.
std::vector<std::string> Both(const std::string& entry) { return {"A: " + entry, "B: " + entry}; }

// The log both enabled recorders must produce, in list order; the disabled D never appears. In
// stereo the count is asked of A and B, but camera info and the merge come only from B, whose
// config answers two passes.
std::vector<std::string> ExpectedOrder(const OrderCase& c) {
  std::vector<std::string> log;
  auto add = [&log](const std::vector<std::string>& entries) { log.insert(log.end(), entries.begin(), entries.end()); };
  const std::string kind = c.editor ? "editor" : "external";
  add(Both("notify start " + kind));
  add({"A: allocate " + kind + "-running", "A: info", "B: allocate " + kind + "-running", "B: info"});
  if (c.stereo) add({"A: count", "B: count", "B: camera 0", "B: camera 1"});
  add(Both("sequence open"));
  for (Int32 f = c.first; f <= c.last; ++f) {
    add(Both("frame open " + std::to_string(f)));
    // Two passes per frame in stereo, each with its own render open and close for both recorders.
    for (int pass = 0; pass < (c.stereo ? 2 : 1); ++pass) {
      add(Both("render open"));
      add(Both("render close"));
    }
    // B merges once per frame, after both passes and before the frame closes.
    if (c.stereo) add({"B: merge 2"});
    add(Both("frame close " + std::to_string(f)));
  }
  add(Both("sequence close"));
  add(Both("notify end " + kind));
  return log;
}

TEST_F(RendererTest, HooksRunInTheRenderLoopOrder) {
  const std::vector<OrderCase> cases = {
      {"1 frame, 1 pass", 0, 0, false, false},
      {"3 frames, 1 pass", 5, 7, false, false},
      {"1 frame, 2 passes, editor", 0, 0, true, true},
      {"3 frames, 2 passes", 5, 7, true, false},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // TearDown and SetUp are called by hand, so every case starts with a fresh document, record
    // and registration.
    TearDown();
    SetUp();
    BaseVideoPost* disabled = AddRecorder("D");
    // D is first in the list but disabled, so none of its hooks may be logged.
    disabled->SetBit(BIT_VPDISABLED);
    AddRecorder("A");
    Config b;
    b.stereoOn = c.stereo;
    b.passCount = 2;
    // Both passes answer an identity matrix, so the cameras themselves play no part here.
    b.cameras = {Matrix(), Matrix()};
    AddRecorder("B", b);

    host::RenderOptions options;
    options.firstFrame = c.first;
    options.lastFrame = c.last;
    options.editor = c.editor;
    const host::RenderResult result = Render(options);

    EXPECT_EQ(record_->log, ExpectedOrder(c));
    ASSERT_EQ(result.frames.size(), size_t(c.last - c.first + 1));
    for (Int32 f = c.first; f <= c.last; ++f) EXPECT_EQ(result.frames[size_t(f - c.first)].frame, f);
    EXPECT_EQ(result.passCount, c.stereo ? 2 : 1);
    // Once the render returns, neither kind of render may still be reported as running.
    EXPECT_FALSE(CheckIsRunning(CHECKISRUNNING::EDITORRENDERING));
    EXPECT_FALSE(CheckIsRunning(CHECKISRUNNING::EXTERNALRENDERING));
    EXPECT_FALSE(record_->bufferOutsidePass);
  }
}

TEST_F(RendererTest, StoppedRenderClosesWhatItOpenedAndFails) {
  Config config;
  config.stopAtFrame = 1;
  AddRecorder("A", config);
  host::RenderOptions options;
  options.firstFrame = 0;
  options.lastFrame = 2;
  options.width = kWidth;
  options.height = kHeight;
  host::RenderResult result;
  std::string error;
  EXPECT_FALSE(host::RenderDocument(doc_.get(), options, result, error));
  EXPECT_NE(error.find("stopped the render"), std::string::npos) << error;
  // The frame finished before the stop is kept; the stopped one is not.
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_EQ(result.frames[0].frame, 0);
  // The stopped frame still gets its close, followed by the sequence close and the end
  // notification. Frame 2 never opens.
  const std::vector<std::string> tail = {"A: frame open 1", "A: frame close 1", "A: sequence close",
                                         "A: notify end external"};
  ASSERT_GE(record_->log.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(record_->log.end() - Int(tail.size()), record_->log.end()), tail);
  EXPECT_FALSE(CheckIsRunning(CHECKISRUNNING::EXTERNALRENDERING));
}

// The range ends at INT32_MAX. The frame loop must end after these two frames instead of stepping
// past the largest Int32.
TEST_F(RendererTest, RangeEndingAtTheLargestFrameNumberEnds) {
  AddRecorder("A");
  host::RenderOptions options;
  options.firstFrame = INT32_MAX - 1;
  options.lastFrame = INT32_MAX;
  const host::RenderResult result = Render(options, 4, 4);
  ASSERT_EQ(result.frames.size(), 2u);
  EXPECT_EQ(result.frames[1].frame, INT32_MAX);
}

// Each frame is handed over before the next one opens, and none is kept in the result; a
// hand-over that fails stops the render there, closing what was opened.
TEST_F(RendererTest, FramesAreHandedOverAsTheyFinish) {
  AddRecorder("A");
  std::vector<std::string> seen;
  host::RenderOptions options;
  options.firstFrame = 0;
  options.lastFrame = 3;
  options.width = kWidth;
  options.height = kHeight;
  // Logs each frame with the last log entry at hand-over, which shows the frame was closed first.
  // Frame 1 fails with a message that must become the render's error.
  options.deliver = [&](host::FrameImage& frame, std::string& error) {
    seen.push_back(std::to_string(frame.frame) + " after " + record_->log.back());
    EXPECT_EQ(frame.rgba.size(), size_t(kWidth) * kHeight * 4);
    if (frame.frame == 1) error = "disk full";
    return frame.frame != 1;
  };
  // Render() is not used because it expects success, so the record is reset to the image size
  // here.
  record_->Reset(kWidth, kHeight);
  host::RenderResult result;
  std::string error;
  EXPECT_FALSE(host::RenderDocument(doc_.get(), options, result, error));
  EXPECT_EQ(error, "disk full");
  EXPECT_TRUE(result.frames.empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"0 after A: frame close 0", "1 after A: frame close 1"}));
  const std::vector<std::string> tail = {"A: frame close 1", "A: sequence close", "A: notify end external"};
  ASSERT_GE(record_->log.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(record_->log.end() - Int(tail.size()), record_->log.end()), tail);
}

// Twelve passes of 16384 x 16384 need far more memory than a machine has: refused with the
// figures before any pass buffer exists, instead of dying in the allocation.
TEST_F(RendererTest, RenderThatCannotFitInMemoryIsRefusedBeforeThePasses) {
  // Physical memory in bytes. One 16384 x 16384 RGBA float buffer is 16384 * 16384 * 16 bytes = 4
  // GiB. The expected 53248 MiB is 13 such buffers, the same 13 * 4 GiB the skip compares against.
  const double physical = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGE_SIZE));
  if (physical >= 13 * 4.0 * 1024 * 1024 * 1024) GTEST_SKIP() << "this machine has room for it";
  Config config;
  config.stereoOn = true;
  config.passCount = 12;
  AddRecorder("A", config);
  host::RenderOptions options;
  options.width = 16384;
  options.height = 16384;
  host::RenderResult result;
  std::string error;
  EXPECT_FALSE(host::RenderDocument(doc_.get(), options, result, error));
  EXPECT_NE(error.find("render: a 16384 x 16384 frame of 12 passes needs 53248 MiB of image buffers, more than "
                       "this machine's "),
            std::string::npos)
      << error;
  // The refusal comes before the sequence opens, yet the end notification is still sent.
  EXPECT_EQ(std::find(record_->log.begin(), record_->log.end(), "A: sequence open"), record_->log.end());
  EXPECT_EQ(record_->log.back(), "A: notify end external");
}

// ---- Running settings ------------------------------------------------------------------

TEST_F(RendererTest, VideoPostChangesOnlyTheRunningCopyOfTheSettings) {
  // Alpha is switched on here, so the running copy turning it off can be seen.
  rd_->GetDataInstance()->SetBool(HOST_RENDER_ALPHA, true);
  const BaseContainer before = rd_->GetData();
  Config config;
  config.stereoOn = true;
  config.alphaOff = true;
  config.passCount = 2;
  AddRecorder("A", config);

  const host::RenderResult result = Render();

  // The document's own settings must come out of the render exactly as they went in.
  EXPECT_EQ(rd_->GetData(), before);
  EXPECT_EQ(result.passCount, 2);
  // The count is asked with the document's own settings, as the video post changed only the
  // running copy.
  EXPECT_TRUE(record_->countGotDocumentSettings);
  EXPECT_FALSE(record_->countSettings.GetBool(HOST_RENDER_STEREO));
  EXPECT_EQ(record_->countSettings, before);
  EXPECT_TRUE(record_->renderOpenSettings.GetBool(HOST_RENDER_STEREO));
  EXPECT_FALSE(record_->renderOpenSettings.GetBool(HOST_RENDER_ALPHA));
  // Nothing in the scene: every pixel missed, and alpha off makes it opaque.
  ASSERT_EQ(result.frames.size(), 1u);
  // Starting at 3 and stepping by 4 visits every alpha value.
  for (size_t i = 3; i < result.frames[0].rgba.size(); i += 4) ASSERT_EQ(result.frames[0].rgba[i], 1.0f);
}

TEST_F(RendererTest, AlphaFollowsTheRunningSettings) {
  struct Case {
    bool alpha;
    float expected;
  };
  for (const Case c : {Case{true, 0.0f}, Case{false, 1.0f}}) {
    SCOPED_TRACE(c.alpha ? "alpha on" : "alpha off");
    rd_->GetDataInstance()->SetBool(HOST_RENDER_ALPHA, c.alpha);
    const host::RenderResult result = Render();
    ASSERT_EQ(result.frames.size(), 1u);
    for (size_t i = 0; i < result.frames[0].rgba.size(); ++i) {
      // With no objects and no sky every colour is 0. Alpha is 0 with alpha on and 1 with alpha
      // off.
      ASSERT_EQ(result.frames[0].rgba[i], i % 4 == 3 ? c.expected : 0.0f) << i;
    }
    // Only a frame made opaque says so: the PNG writer then leaves its alpha out unseen.
    EXPECT_EQ(result.frames[0].opaque, !c.alpha);
  }
}

// ---- Stereo passes ---------------------------------------------------------------------

TEST_F(RendererTest, PassWithoutCameraInfoUsesTheSceneCamera) {
  AddObject(doc_.get(), host::Osky);
  camera_->SetMl(Facing({1, 0, 0}, {0, 0, -1}, {0, 1, 0}));  // looks up
  Config config;
  config.stereoOn = true;
  config.passCount = 2;
  config.cameras = {Facing({0, 0, -1}, {0, 1, 0}, {1, 0, 0}), std::nullopt};  // pass 0 looks along +X
  AddRecorder("A", config);

  const host::RenderResult result = Render();

  ASSERT_EQ(record_->mergeSources.size(), 2u);
  // Centre pixel (16, 12) of 32 x 24. With even sizes its ray is half a pixel off the axis, so the
  // direction is computed rather than assumed to be straight ahead.
  const size_t pixel = size_t(kHeight / 2) * kWidth + kWidth / 2;
  // 0.5 is the tan of half the view angle that the scene camera is expected to have here.
  const Vector local = PinholeDirection(kWidth / 2, kHeight / 2, kWidth, kHeight, 0.5);
  // Pass 0's matrix maps local (x, y, z) to world (z, y, -x). Pass 1 has no camera info, so the
  // scene camera looking along +Y with up -Z maps it to (x, z, -y).
  ExpectNear(SkyDirection(record_->mergeSources[0], pixel), Vector(local.z, local.y, -local.x), 1e-5, "pass 0");
  ExpectNear(SkyDirection(record_->mergeSources[1], pixel), Vector(local.x, local.z, -local.y), 1e-5, "pass 1");
  ASSERT_EQ(result.frames.size(), 1u);
  // merge is false by default, so the delivered frame is pass 0 unchanged.
  EXPECT_EQ(Values(result.frames[0].rgba), record_->mergeSources[0]);
}

// The merge gets an empty frame with pass 0's alpha, or none without an alpha channel, and
// its answer decides between what it wrote and pass 0.
TEST_F(RendererTest, MergeAnswerDecidesTheFrame) {
  for (const bool merge : {false, true}) {
    for (const bool alphaOff : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (merge ? "merge true" : "merge false") << (alphaOff ? ", alpha off" : ""));
      TearDown();
      SetUp();
      AddObject(doc_.get(), host::Osky);
      Config config;
      config.stereoOn = true;
      config.alphaOff = alphaOff;
      config.passCount = 2;
      // Pass 0 looks ahead and pass 1 along +X, so the two pass images must differ.
      config.cameras = {Matrix(), Facing({0, 0, -1}, {0, 1, 0}, {1, 0, 0})};
      config.merge = merge;
      AddRecorder("A", config);

      const host::RenderResult result = Render();

      ASSERT_EQ(result.frames.size(), 1u);
      ASSERT_EQ(record_->mergeSources.size(), 2u);
      const std::vector<Float32>& pass0 = record_->mergeSources[0];
      ASSERT_EQ(record_->destStart.size(), pass0.size());
      for (size_t i = 0; i < pass0.size(); ++i) {
        // The destination arrives all zero except alpha, which is copied from pass 0 when the
        // image has an alpha channel.
        ASSERT_EQ(record_->destStart[i], i % 4 == 3 && !alphaOff ? pass0[i] : 0.0f) << i;
      }
      EXPECT_NE(pass0, record_->mergeSources[1]);
      const host::FrameImage& frame = result.frames[0];
      EXPECT_EQ(frame.width, kWidth);
      EXPECT_EQ(frame.height, kHeight);
      // With merge true every pixel must be mergeColor, with alpha 1 when alpha is off. With merge
      // false each pixel is pass 0's colour, and its alpha only when alpha is on.
      host::Rgba expected = merge ? config.mergeColor : host::Rgba{};
      if (alphaOff) expected[3] = 1.0f;
      for (Int32 y = 0; y < kHeight; ++y) {
        for (Int32 x = 0; x < kWidth; ++x) {
          if (!merge) {
            const size_t at = (size_t(y) * kWidth + x) * 4;
            std::copy_n(pass0.begin() + static_cast<std::ptrdiff_t>(at), 3, expected.begin());
            if (!alphaOff) expected[3] = pass0[at + 3];
          }
          ExpectRgba(PixelOf(frame, x, y), expected, merge ? "merged pixel" : "pass 0 pixel");
        }
      }
    }
  }
}

// ---- Per-pixel hooks -------------------------------------------------------------------

TEST_F(RendererTest, ExecutePixelSeesEveryPixelOncePerPassAndItsChangesAreKept) {
  struct Case {
    const char* label;
    bool stereo;
    int passes;
  };
  for (const Case c : {Case{"mono", false, 1}, Case{"stereo", true, 2}}) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    Config config;
    config.info = VIDEOPOSTINFO::EXECUTEPIXEL;
    config.markPixels = true;
    config.stereoOn = c.stereo;
    config.passCount = c.passes;
    AddRecorder("A", config);

    const host::RenderResult result = Render();

    EXPECT_EQ(record_->strayCalls.load(), 0);
    // Every pixel exactly once per pass: 1 in mono, 2 in stereo.
    for (size_t i = 0; i < record_->pixelCalls.size(); ++i) ASSERT_EQ(record_->pixelCalls[i].load(), c.passes) << i;
    // Without CUSTOMLENS, CreateRay is never called.
    for (const auto& calls : record_->rayCalls) ASSERT_EQ(calls.load(), 0);
    ASSERT_EQ(result.frames.size(), 1u);
    for (Int32 y = 0; y < kHeight; ++y) {
      for (Int32 x = 0; x < kWidth; ++x) {
        const host::Rgba p = PixelOf(result.frames[0], x, y);
        // What ExecutePixel wrote must reach the delivered frame unchanged.
        ASSERT_EQ(p[0], Float32(x) / 1000.0f);
        ASSERT_EQ(p[1], Float32(y) / 1000.0f);
      }
    }
    // 32 x 24 pixels, 32 bits and four channels.
    EXPECT_EQ(record_->bufferInfo, (std::vector<Int32>{kWidth, kHeight, 32, 4}));
    EXPECT_TRUE(record_->linesOutsideRefused);
    // The buffer of the last pass at Execute(RENDER, close) holds the finished pixels.
    ASSERT_EQ(record_->closeRow0.size(), size_t(kWidth) * 4);
    EXPECT_EQ(record_->closeRow0, std::vector<Float32>(result.frames[0].rgba.begin(),
                                                      result.frames[0].rgba.begin() + kWidth * 4));
  }
}

TEST_F(RendererTest, CustomLensRaysAreTracedAtIntegerPixelPositions) {
  AddObject(doc_.get(), host::Osky);
  Config config;
  config.info = VIDEOPOSTINFO::CUSTOMLENS;
  // Even columns answer a zero ray, odd ones look along +X.
  config.lens = [](Float x, Float) { return std::fmod(x, 2.0) == 0.0 ? Vector() : Vector(3, 0, 0); };
  AddRecorder("A", config);

  const host::RenderResult result = Render();

  EXPECT_EQ(record_->strayCalls.load(), 0);
  // One ray per pixel at its integer position, with no stray calls.
  for (const auto& calls : record_->rayCalls) ASSERT_EQ(calls.load(), 1);
  const host::Rgb east = host::DirectionCodedSky(1, 0, 0);
  const host::Rgba sky{float(east.r), float(east.g), float(east.b), 1.0f};
  ASSERT_EQ(result.frames.size(), 1u);
  for (Int32 y = 0; y < kHeight; ++y) {
    for (Int32 x = 0; x < kWidth; ++x) {
      // A zero ray traces nothing and stays transparent black. (3, 0, 0) shows the sky's +X colour
      // with full alpha, the same as the unit direction.
      ExpectRgba(PixelOf(result.frames[0], x, y), x % 2 == 0 ? host::Rgba{0, 0, 0, 0} : sky,
                 "pixel " + std::to_string(x) + "," + std::to_string(y));
    }
  }
}

// ---- Pinhole camera ----------------------------------------------------------------------

// Several samples per pixel: CreateRay sees the centres of a regular grid of sub-pixel
// cells around the integer position, and the pixel is their average.
TEST_F(RendererTest, SamplesAreAGridOfSubPixelRaysAveraged) {
  AddObject(doc_.get(), host::Osky);
  std::mutex mutex;
  std::vector<std::pair<Float, Float>> positions;
  Config config;
  config.info = VIDEOPOSTINFO::CUSTOMLENS;
  // The left half of every pixel looks at nothing, the right half along +X.
  config.lens = [&](Float x, Float y) {
    const std::lock_guard lock(mutex);
    positions.emplace_back(x, y);
    // A sample left of the pixel centre has x below its rounded value. With one sample x equals
    // it, so the single sample sees the sky.
    return x < std::round(x) ? Vector() : Vector(3, 0, 0);
  };
  AddRecorder("A", config);
  const host::Rgb east = host::DirectionCodedSky(1, 0, 0);
  struct Case {
    const char* label;
    std::optional<Int32> option;
    Int32 setting;  // HOST_RENDER_SAMPLES of the render settings, 0: unset
    std::vector<std::pair<Float, Float>> grid;
    float lit;  // share of the samples that see the sky
  };
  // Two samples form a 2 x 1 grid at x ±0.25, four a 2 x 2 grid at ±0.25. Half of them look at
  // nothing, so pixel (1, 1) averages to half the sky colour and alpha 0.5. An option of 1 wins
  // over a setting of 9.
  const std::vector<Case> cases = {
      {"one by default", std::nullopt, 0, {{0.0, 0.0}}, 1.0f},
      {"four from the option", 4, 0, {{-0.25, -0.25}, {0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}}, 0.5f},
      {"the option before the settings", 1, 9, {{0.0, 0.0}}, 1.0f},
      {"two from the settings", std::nullopt, 2, {{-0.25, 0.0}, {0.25, 0.0}}, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    positions.clear();
    // The setting is never cleared, so it stays for later cases until another one overwrites it.
    if (c.setting > 0) rd_->GetDataInstance()->SetInt32(host::HOST_RENDER_SAMPLES, c.setting);
    host::RenderOptions options;
    options.samples = c.option;
    const host::RenderResult result = Render(options, 2, 2);
    // Every one of the four pixels saw the whole grid.
    std::vector<std::pair<Float, Float>> expected;
    for (int pixel = 0; pixel < 4; ++pixel) expected.insert(expected.end(), c.grid.begin(), c.grid.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::pair<Float, Float>> offsets;
    // Offsets from the nearest integer position, sorted so the order in which threads call
    // CreateRay does not matter.
    for (const auto& [x, y] : positions) offsets.emplace_back(x - std::round(x), y - std::round(y));
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, expected);
    ASSERT_EQ(result.frames.size(), 1u);
    ExpectRgba(PixelOf(result.frames[0], 1, 1),
               {float(east.r) * c.lit, float(east.g) * c.lit, float(east.b) * c.lit, c.lit}, "pixel 1,1");
  }

  // A count that is no square takes the first cells of a grid of as many columns as its
  // square root rounded up and as many rows as it needs, each sample inside its pixel.
  const struct {
    Int32 samples, columns, rows;
  } grids[] = {{3, 2, 2}, {5, 3, 2}, {6, 3, 2}, {7, 3, 3}, {8, 3, 3}};
  for (const auto& g : grids) {
    SCOPED_TRACE(std::to_string(g.samples) + " samples");
    positions.clear();
    host::RenderOptions options;
    options.samples = g.samples;
    Render(options, 1, 1);
    ASSERT_EQ(positions.size(), size_t(g.samples));
    std::set<std::pair<Float, Float>> cells;
    // The one pixel's centre is the origin.
    for (const auto& [dx, dy] : positions) {
      EXPECT_TRUE(std::fabs(dx) < 0.5 && std::fabs(dy) < 0.5) << dx << " " << dy;
      // A cell's centre lies half a cell from its edges.
      const Float column = (dx + 0.5) * g.columns - 0.5, row = (dy + 0.5) * g.rows - 0.5;
      EXPECT_NEAR(column, std::round(column), 1e-9);
      EXPECT_NEAR(row, std::round(row), 1e-9);
      cells.emplace(std::round(column), std::round(row));
    }
    // All cells are distinct, so no two samples share one.
    EXPECT_EQ(cells.size(), size_t(g.samples)) << "one sample to a cell";
  }
}

TEST_F(RendererTest, PinholeSeesTheSphereAheadAndTheDirectionCodedSkyAround) {
  constexpr Int32 w = 33, h = 25;  // odd sizes: the centre pixel looks straight ahead
  AddObject(doc_.get(), host::Osky);
  camera_->SetAbsPos(Vector(0, 0, -100));
  camera_->SetFocus(24.0);  // tan(half angle) = 18 / 24
  AddObject(doc_.get(), host::Osphere, Vector(0, 0, 400));

  const host::RenderResult result = Render({}, w, h);

  ASSERT_EQ(result.frames.size(), 1u);
  const host::FrameImage& frame = result.frames[0];
  ASSERT_EQ(frame.rgba.size(), size_t(w * h * 4));
  const std::vector<Float32> values = Values(frame.rgba);
  const float grey = Shade(0.8, 0.6);  // the sphere's front faces -Z
  ExpectRgba(PixelOf(frame, w / 2, h / 2), {grey, grey, grey, 1.0f}, "centre");
  // The sphere of radius 100 lies 500 from the camera. A ray hits it only within asin(0.2) of the
  // axis, that is when d.z is at least cos(asin 0.2).
  const double cosEdge = std::sqrt(1.0 - 0.2 * 0.2);  // radius 100 at distance 500
  int skyPixels = 0;
  for (Int32 y = 0; y < h; ++y) {
    for (Int32 x = 0; x < w; ++x) {
      const Vector d = PinholeDirection(x, y, w, h, 0.75);
      const host::Rgba p = PixelOf(frame, x, y);
      const std::string where = "pixel " + std::to_string(x) + "," + std::to_string(y);
      EXPECT_EQ(p[3], 1.0f) << where;
      // A missed ray must show the sky for its exact direction. A hit must be a grey shade with
      // three equal channels.
      if (d.z < cosEdge) {
        ++skyPixels;
        ExpectNear(SkyDirection(values, size_t(y * w + x)), d, 1e-5, where);
      } else {
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << where;
      }
    }
  }
  // More than half of the pixels must see the sky.
  EXPECT_GT(skyPixels, w * h / 2);
}

TEST_F(RendererTest, OneThreadAndAllCoresGiveTheSameImage) {
  AddObject(doc_.get(), host::Osky);
  BaseObject* ground = AddObject(doc_.get(), host::Oplane, Vector(0, -100, 0));
  ground->GetDataInstance()->SetBool(host::OBJ_CHECKER, true);
  AddObject(doc_.get(), host::Osphere, Vector(-80, 0, 500));
  AddObject(doc_.get(), host::Ocube, Vector(150, 0, 700))->SetAbsRot(Vector(0.5, 0.3, 0));

  std::vector<std::vector<Float32>> images;
  // Thread counts of one, zero, which the test's name treats as all cores, and three.
  for (const Int32 threads : {1, 0, 3}) {
    host::RenderOptions options;
    options.threads = threads;
    const host::RenderResult result = Render(options, 64, 48);
    ASSERT_EQ(result.frames.size(), 1u);
    images.push_back(Values(result.frames[0].rgba));
  }
  // The images must be bit for bit identical, so the result must not depend on how the work is
  // split among threads.
  EXPECT_EQ(images[0], images[1]);
  EXPECT_EQ(images[0], images[2]);
}

TEST_F(RendererTest, LargeRendersReportProgressOnStderr) {
  host::RenderOptions options;
  options.progress = true;
  testing::internal::CaptureStderr();
  // The 1000 x 1000 render must report progress, the default 32 x 24 render nothing at all.
  Render(options, 1000, 1000);
  const std::string large = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  Render(options);
  const std::string small = testing::internal::GetCapturedStderr();

  std::istringstream lines(large);
  std::string line, lastLine;
  int count = 0, lastPercent = -1;
  const std::string prefix = "render: frame 0 pass 1/1 ";
  while (std::getline(lines, line)) {
    // Each line is the prefix followed by a whole percent and a percent sign. Percents strictly
    // rise and the last is 100.
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with("%")) << line;
    const std::string digits = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    ASSERT_FALSE(digits.empty()) << line;
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << line;
    const int percent = std::stoi(digits);
    EXPECT_GT(percent, lastPercent);
    lastPercent = percent;
    ++count;
  }
  EXPECT_GT(count, 1);
  EXPECT_EQ(lastPercent, 100);
  EXPECT_EQ(small, "");
}

// ---- Errors ----------------------------------------------------------------------------

TEST_F(RendererTest, RendersThatCannotRunFailBeforeAnyHook) {
  AddRecorder("A");
  // A file in the temp directory that the test never creates.
  const std::filesystem::path missing = std::filesystem::temp_directory_path() / "orbelo-no-such-sky.tif";
  struct Case {
    const char* label;
    std::function<void(host::RenderOptions&)> prepare;
    std::string expected;  // part of the error line
  };
  // The settings' own width, with the command line's left unset.
  auto settingsWidth = [&](Float width) {
    return [this, width](host::RenderOptions& o) {
      o.width.reset();
      rd_->GetDataInstance()->SetFloat(HOST_RENDER_WIDTH, width);
    };
  };
  auto size = [](Int32 w, Int32 h) {
    return [w, h](host::RenderOptions& o) {
      o.width = w;
      o.height = h;
    };
  };
  // 100000 x 100000 is 10^10 pixels, and 1000000000 x 1 and a width of 2147483647 are also too
  // large. Each of these must fail with a message containing "exceed".
  const std::vector<Case> cases = {
      {"width 0", [](host::RenderOptions& o) { o.width = 0; }, "the image size 0 x 24 is not at least 1 x 1"},
      {"height -1", [](host::RenderOptions& o) { o.height = -1; }, "is not at least 1 x 1"},
      {"last before first",
       [](host::RenderOptions& o) {
         o.firstFrame = 3;
         o.lastFrame = 2;
       },
       "comes before the first frame"},
      {"unreadable sky image",
       [&](host::RenderOptions&) {
         AddObject(doc_.get(), host::Osky)->GetDataInstance()->SetFilename(host::SKY_IMAGE, missing.string());
       },
       missing.string()},
      {"NaN width", settingsWidth(std::nan("")), "the image width nan is not a whole number of pixels"},
      {"infinite width", settingsWidth(HUGE_VAL), "the image width inf is not a whole number of pixels"},
      {"width 1e10", settingsWidth(1e10), "the image width 10000000000 is not a whole number of pixels"},
      {"fractional width", settingsWidth(1.5), "the image width 1.5 is not a whole number of pixels"},
      {"width 2147483647", settingsWidth(2147483647.0), "exceed"},
      {"100000 x 100000", size(100000, 100000), "exceed"},
      {"1000000000 x 1", size(1000000000, 1), "exceed"},
      // Last: it takes the render settings away.
      {"no active render settings",
       [&](host::RenderOptions&) {
         RenderData* rd = doc_->GetActiveRenderData();
         rd->Remove();
         RenderData::Free(rd);
       },
       "no active render settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host::RenderOptions options;
    options.width = kWidth;
    options.height = kHeight;
    // prepare may change the document itself, and those changes stay in place for the cases that
    // follow.
    c.prepare(options);
    host::RenderResult result;
    std::string error;
    EXPECT_FALSE(host::RenderDocument(doc_.get(), options, result, error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // The error must fit on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(result.frames.empty());
    // No hook ran, not even the start notification, so the failure comes before the render begins.
    EXPECT_TRUE(record_->log.empty());
    EXPECT_FALSE(CheckIsRunning(CHECKISRUNNING::EXTERNALRENDERING));
  }
}

// ---- The scene tracer ------------------------------------------------------------------

struct TraceCase {
  const char* label;
  std::function<void(BaseDocument*)> build;
  Vector origin;
  Vector direction;
  host::Rgba expected;
};

TEST(RenderTracer, ShapesShadingAndMaterials) {
  // Shade values for normals +Y, -Z and -X, whose dot products with the light are 1, 0.6 and 0.4.
  const float top = Shade(0.8, 1.0);  // normal +Y
  const float front = Shade(0.8, 0.6);  // normal -Z
  const float left = Shade(0.8, 0.4);  // normal -X
  const host::Rgb ahead = host::DirectionCodedSky(0, 0, 1);
  auto sphere = [](BaseDocument* doc, const Vector& pos, const Vector& color) {
    AddObject(doc, host::Osphere, pos)->GetDataInstance()->SetVector(host::OBJ_COLOR, color);
  };
  // The parent at z 500 is hidden by render mode off. Its red child 300 above it, at world (0,
  // 300, 500), must still render.
  auto offParent = [](BaseDocument* doc) {
    BaseObject* parent = AddObject(doc, host::Osphere, Vector(0, 0, 500));
    parent->SetRenderMode(MODE_OFF);
    BaseObject* child = AddObject(doc, host::Osphere, Vector(0, 300, 0), parent);
    child->GetDataInstance()->SetVector(host::OBJ_COLOR, Vector(1, 0, 0));
  };
  // The plane's origin is at x 50, so rays at x 75 and 125 land at local x 25 and 75. Different
  // colours there show that the cells are measured in the plane's own space.
  auto checker = [](BaseDocument* doc) {
    BaseContainer* bc = AddObject(doc, host::Oplane, Vector(50, 0, 0))->GetDataInstance();
    bc->SetBool(host::OBJ_CHECKER, true);
    bc->SetVector(host::OBJ_COLOR, Vector(1, 1, 1));
    bc->SetVector(host::OBJ_CHECKER_COLOR, Vector(0, 0, 0));
  };
  // A radius-20 sphere misses a ray 30 off its centre. A ray lying in the plane hits nothing. The
  // 100 x 400 x 100 cube turned a quarter turn about Z reaches x ±200, so the ray down at x 150
  // hits its top face. A zero direction stays transparent even with a sky.
  const std::vector<TraceCase> cases = {
      {"sphere front", [](BaseDocument* d) { AddObject(d, host::Osphere, Vector(0, 0, 500)); }, {0, 0, 0}, {0, 0, 1},
       {front, front, front, 1}},
      {"sphere colour from above", [&](BaseDocument* d) { sphere(d, {0, 0, 500}, {1, 0.5, 0}); }, {0, 1000, 500},
       {0, -2, 0}, {Shade(1, 1), Shade(0.5, 1), 0, 1}},
      {"nearest of two spheres",
       [&](BaseDocument* d) {
         sphere(d, {0, 0, 500}, {1, 0, 0});
         sphere(d, {0, 0, 300}, {0, 1, 0});
       },
       {0, 0, 0}, {0, 0, 1}, {0, Shade(1, 0.6), 0, 1}},
      {"sphere radius", [](BaseDocument* d) {
         AddObject(d, host::Osphere, Vector(0, 0, 500))->GetDataInstance()->SetFloat(host::PRIM_SPHERE_RADIUS, 20);
       },
       {30, 0, 0}, {0, 0, 1}, {0, 0, 0, 0}},
      {"cube left face", [](BaseDocument* d) { AddObject(d, host::Ocube); }, {-500, 0, 0}, {1, 0, 0},
       {left, left, left, 1}},
      {"cube turned by its matrix",
       [](BaseDocument* d) {
         BaseObject* cube = AddObject(d, host::Ocube);
         cube->GetDataInstance()->SetVector(host::PRIM_CUBE_SIZE, Vector(100, 400, 100));
         cube->SetMl(MatrixRotZ(PI05));  // its long Y edge now lies along X
       },
       {150, 500, 0}, {0, -1, 0}, {top, top, top, 1}},
      {"plane from above", [](BaseDocument* d) { AddObject(d, host::Oplane, Vector(0, -100, 0)); }, {0, 0, 0},
       {0, -1, 0.5}, {top, top, top, 1}},
      {"plane from below", [](BaseDocument* d) { AddObject(d, host::Oplane, Vector(0, -100, 0)); }, {0, -200, 0},
       {0, 1, 0}, {0.2f, 0.2f, 0.2f, 1}},
      {"ray along the plane", [](BaseDocument* d) { AddObject(d, host::Oplane); }, {0, 0, 0}, {1, 0, 0}, {0, 0, 0, 0}},
      {"plane normal is the object's +Y",
       [](BaseDocument* d) { AddObject(d, host::Oplane)->SetMl(MatrixMove(Vector(0, 0, 300)) * MatrixRotX(PI05)); },
       {0, 0, 0}, {0, 0, 1}, {front, front, front, 1}},
      {"render mode off hides the object", offParent, {0, 0, 0}, {0, 0, 1}, {0, 0, 0, 0}},
      {"... but not its children", offParent, {0, 300, 0}, {0, 0, 1}, {Shade(1, 0.6), 0, 0, 1}},
      {"checker cell in object space", checker, {75, 100, 25}, {0, -1, 0}, {0, 0, 0, 1}},
      {"neighbouring checker cell", checker, {125, 100, 25}, {0, -1, 0}, {Shade(1, 1), Shade(1, 1), Shade(1, 1), 1}},
      {"camera and null draw nothing",
       [](BaseDocument* d) {
         AddObject(d, host::Osky);
         AddObject(d, Ocamera, Vector(0, 0, 100));
         AddObject(d, host::Onull, Vector(0, 0, 200));
       },
       {0, 0, 0}, {0, 0, 1}, {float(ahead.r), float(ahead.g), float(ahead.b), 1}},
      {"zero direction with a sky", [](BaseDocument* d) { AddObject(d, host::Osky); }, {0, 0, 0}, {0, 0, 0},
       {0, 0, 0, 0}},
  };
  // Echo off keeps any console lines out of the test output.
  host::SetConsoleEcho(false);
  for (const TraceCase& c : cases) {
    host::DocumentPtr doc = host::NewDocument();
    c.build(doc.get());
    host::SceneTracer tracer;
    std::string error;
    // Update reads the document into the tracer and must succeed before Trace is used.
    ASSERT_TRUE(tracer.Update(doc.get(), error)) << c.label << ": " << error;
    ExpectRgba(tracer.Trace(c.origin, c.direction), c.expected, c.label);
  }
}

TEST(RenderTracer, SkyImageIsSampledAndFoundNextToTheDocument) {
  // The process id keeps concurrent runs from sharing a directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orbelo-tracer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Left half red, right half blue: +X (right of centre) is blue, -X red.
  host::FloatImage sky{8, 4, {}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool right = x >= 4;
      sky.rgba.insert(sky.rgba.end(), {right ? 0.0f : 1.0f, 0.0f, right ? 1.0f : 0.0f, 1.0f});
    }
  }
  std::string error;
  ASSERT_TRUE(host::WriteImage((dir / "sky.tif").string(), sky, error)) << error;

  host::DocumentPtr doc = host::NewDocument();
  // The sky's relative name sky.tif must be found next to the document path.
  doc->SetDocumentPath(Filename(dir.string()));
  BaseObject* skyObject = AddObject(doc.get(), host::Osky);
  skyObject->GetDataInstance()->SetFilename(host::SKY_IMAGE, Filename("sky.tif"));
  host::SceneTracer tracer;
  ASSERT_TRUE(tracer.Update(doc.get(), error)) << error;
  ExpectRgba(tracer.Trace({}, {1, 0, 0.1}), {0, 0, 1, 1}, "+X");
  ExpectRgba(tracer.Trace({}, {-1, 0, 0.1}), {1, 0, 0, 1}, "-X");

  // A second Update with an image that does not exist fails and names the file.
  skyObject->GetDataInstance()->SetFilename(host::SKY_IMAGE, Filename("missing.tif"));
  EXPECT_FALSE(tracer.Update(doc.get(), error));
  EXPECT_NE(error.find("missing.tif"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
