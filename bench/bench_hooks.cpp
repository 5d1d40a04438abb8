// Cost of the plug-in's render hooks, as ratios measured in the same run: CreateRay per
// projection, mono and stereo, against a plain function of the same formulas (counter
// "ratio", and the nanoseconds per ray of both), and each merge against memcpy of the same
// output bytes (counter "ratio"), and the overlay blend of a full-frame mask at a pass's close
// against a plain loop of the same arithmetic (counter "ratio"), and the dome master with and without its
// overlays (counters "overlay_ratio", "all_ratio", "extra_bytes_per_pixel"). The hooks run in the real module, called in the host
// renderer's order. Run: build/bench/bench_hooks
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OrbeloIds.h"
#include "OrbeloTagParams.h"
#include "OrbeloVPParams.h"
#include "host.h"
#include "image_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// Loads the plug-in once, on the first call, and keeps it for the whole process, so every
// benchmark shares one module. Console echo is turned off before loading, and the program aborts
// if the load or Start fails, since no benchmark can run without it.
std::unique_ptr<host::PluginModule>& Module() {
  static std::unique_ptr<host::PluginModule> module = [] {
    host::SetConsoleEcho(false);
    std::string error;
    auto m = host::PluginModule::Load(PLUGIN_FOLDER, 2023200, error);
    if (!m || !m->Start()) std::abort();
    return m;
  }();
  return module;
}

// The running render as the host hands it to video posts.
class BenchRender final : public Render {
 public:
  explicit BenchRender(BaseContainer settings) : settings_(std::move(settings)) {}
  BaseContainer GetRenderData() const override { return settings_; }
  void SetRenderData(const BaseContainer& bc) override { settings_ = bc; }
  // Both arguments are ignored: whatever buffer is set is returned for any request. It is null
  // except during Scene::ClosePass.
  VPBuffer* GetBuffer(Int32, Int32) override { return buffer_; }
  void SetBuffer(VPBuffer* buffer) { buffer_ = buffer; }

 private:
  BaseContainer settings_;
  VPBuffer* buffer_ = nullptr;
};

// Field order matters because the cases below fill it by position: projection, width, height,
// stereo, output, layout, interlace. For example, {ORBELOTAG_PROJECTION_PANORAMA, 2048, 1024,
// true, ORBELOVP_STEREO_INTERLACED, 0, 1} sets layout 0 and interlace 1.
struct Setup {
  Int32 projection = ORBELOTAG_PROJECTION_FISH;
  Int32 width = 1024;
  Int32 height = 1024;
  bool stereo = false;
  Int32 output = ORBELOVP_STEREO_SIDE_BY_SIDE;
  Int32 layout = ORBELOVP_LAYOUT_CROSS_HORIZONTAL;
  Int32 interlace = 0;
};

// A document with a tagged camera and the video post, taken through the hooks in the host
// renderer's order up to the pixels of a pass.
class Scene {
 public:
  // With a mask file, the outside mode is the mask image.
  explicit Scene(const Setup& setup, const std::string& mask = {}) : doc_(host::NewDocument()) {
    // Ensures the plug-in is loaded before ID_ORBELOTAG is allocated and the video post list is
    // searched for ID_ORBELOVP.
    Module();
    camera_ = CameraObject::Alloc();
    doc_->InsertObject(camera_, nullptr, nullptr);
    camera_->SetAbsPos(Vector(100, 50, -20));
    camera_->SetAbsRot(Vector(0.4, -0.2, 0.1));
    BaseTag* tag = BaseTag::Alloc(ID_ORBELOTAG);
    camera_->InsertTag(tag);
    BaseContainer& tagData = *tag->GetDataInstance();
    tagData.SetInt32(ORBELOTAG_PROJECTION, setup.projection);
    // If the render data holds several video posts of this type, the last one found is kept.
    for (BaseVideoPost* vp = doc_->GetActiveRenderData()->GetFirstVideoPost(); vp; vp = vp->GetNext())
      if (vp->GetType() == ID_ORBELOVP) node_ = vp;
    hooks_ = dynamic_cast<VideoPostData*>(node_->GetNodeData());
    BaseContainer& vpData = *node_->GetDataInstance();
    vpData.SetInt32(ORBELOVP_STEREO_OUTPUT, setup.output);
    vpData.SetInt32(ORBELOVP_CUBE_LAYOUT, setup.layout);
    vpData.SetInt32(ORBELOVP_INTERLACE, setup.interlace);
    if (!mask.empty()) {
      vpData.SetInt32(ORBELOVP_OUTSIDE_MODE, ORBELOVP_OUTSIDE_MASK);
      vpData.SetFilename(ORBELOVP_MASK_FILE, Filename(mask));
    }
    BaseContainer& settings = *doc_->GetActiveRenderData()->GetDataInstance();
    // The render size is written before BenchRender takes its settings at construction. Changes
    // made to `settings` after that point do not reach render_.
    settings.SetFloat(HOST_RENDER_WIDTH, setup.width);
    settings.SetFloat(HOST_RENDER_HEIGHT, setup.height);
    settings.SetBool(HOST_RENDER_STEREO, setup.stereo);
    // These are the tag's values after only the projection was set. LensOf uses them to rebuild
    // the stereo eye in the plain formulas.
    separation_ = tagData.GetFloat(ORBELOTAG_EYE_SEPARATION);
    zeroParallax_ = tagData.GetFloat(ORBELOTAG_ZERO_PARALLAX);

    // The steps follow the host renderer's order: evaluate the document, send the start
    // notification, AllocateBuffers, GetRenderInfo, ask for the camera count in stereo, then open
    // the frame sequence and the frame. The destructor undoes the last steps in reverse.
    host::EvaluateDocument(doc_.get());
    render_ = std::make_unique<BenchRender>(settings);
    RenderNotificationData note{render_.get(), doc_.get(), true, true};
    node_->Message(MSG_MULTI_RENDERNOTIFICATION, &note);
    hooks_->AllocateBuffers(node_, render_.get(), doc_.get());
    hooks_->GetRenderInfo(node_);
    // In mono the count stays at its default of 1, so BM_Merge skips mono cases as having no
    // passes to merge.
    if (render_->GetRenderData().GetBool(HOST_RENDER_STEREO))
      passCount_ = hooks_->StereoGetCameraCountRenderer(node_, doc_.get(), doc_->GetActiveRenderData());
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, true);
    Call(VIDEOPOSTCALL::FRAME, true);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  // Closes the frame and then the frame sequence, the reverse of the constructor. It then sends
  // the render notification with its third field false to end the render.
  ~Scene() {
    Call(VIDEOPOSTCALL::FRAME, false);
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
    RenderNotificationData note{render_.get(), doc_.get(), false, true};
    node_->Message(MSG_MULTI_RENDERNOTIFICATION, &note);
    host::ClearConsole();
  }

  // Opens the passes up to and including pass.
  void OpenPass(Int32 pass) {
    // opened_ starts at -1, so the first open has no close before it. For example, OpenPass(2) on
    // a fresh scene runs open, close+open, close+open and leaves pass 2 open. A pass at or below
    // opened_ does nothing.
    for (; opened_ < pass; ++opened_) {
      if (opened_ >= 0) Call(VIDEOPOSTCALL::RENDER, false);
      Call(VIDEOPOSTCALL::RENDER, true);
    }
  }

  // Closes the open pass with the buffer as its output, and opens the next.
  RENDERRESULT ClosePass(VPBuffer* buffer) {
    // The buffer is visible through GetBuffer only while the close runs. Only the close's result
    // is returned; the result of opening the next pass is discarded.
    render_->SetBuffer(buffer);
    const RENDERRESULT result = Call(VIDEOPOSTCALL::RENDER, false);
    render_->SetBuffer(nullptr);
    Call(VIDEOPOSTCALL::RENDER, true);
    return result;
  }

  VideoPostData& Hooks() const { return *hooks_; }
  BaseVideoPost* Node() const { return node_; }
  Int32 PassCount() const { return passCount_; }
  Matrix CameraMatrix() const { return camera_->GetMg(); }
  Float Separation() const { return separation_; }
  Float ZeroParallax() const { return zeroParallax_; }

 private:
  // Each hook call carries the document's current time and the bench render.
  RENDERRESULT Call(VIDEOPOSTCALL call, bool open) {
    VideoPostStruct vps;
    vps.vp = call;
    vps.open = open;
    vps.doc = doc_.get();
    vps.time = doc_->GetTime();
    vps.render = render_.get();
    return hooks_->Execute(node_, &vps);
  }

  host::DocumentPtr doc_;
  BaseObject* camera_ = nullptr;
  BaseVideoPost* node_ = nullptr;
  VideoPostData* hooks_ = nullptr;
  std::unique_ptr<BenchRender> render_;
  Int32 passCount_ = 1;
  // -1 means no pass has been opened yet.
  Int32 opened_ = -1;
  Float separation_ = 0.0;
  Float zeroParallax_ = 0.0;
};

// ---- The plain formulas ---------------------------------------------------------------

enum class Kind { Fisheye, Panorama, Cylinder, CubeFace, Zero };

// Everything the formulas of one pass need, worked out once.
struct Lens {
  Kind kind = Kind::Fisheye;
  Float x0 = 0.0;
  Float y0 = 0.0;
  // For an area from 0 to 1023, du is 1/1023, so u is 0 at the first pixel and 1 at the last.
  Float du = 0.0;  // 1 / (width - 1) of the pass's area
  Float dv = 0.0;
  // PI gives a fisheye whose rim, at radius 1, is turned π/2 from the axis.
  Float fov = PI;
  // A horizontal cylinder looks along the equator.
  Float equatorSin = std::sin(PI * 0.5);
  Float equatorCos = std::cos(PI * 0.5);
  // With this height, a cylinder ray's origin y runs from +50 at v = 0 to -50 at v = 1.
  Float cylinderHeight = 100.0;
  Int32 face = 0;
  Matrix camera;
  // A quarter turn about X. It is applied to the panorama, cylinder and cube directions but not to
  // the fisheye.
  SqMat3 quarter = MatrixRotX(PI05).sqmat;
  // Stereo: the eye, its offset in its own frame, the camera's inverse axes.
  bool stereo = false;
  Matrix eye;
  Vector eyeOffset;
  SqMat3 cameraInverse;
  Float zeroParallax = 0.0;
};

// Computes the inverse from cross products divided by the determinant: each cross product becomes
// a row of the result. For a right-handed orthonormal frame, r0 = v1 and det = 1, so the result is
// the transpose.
SqMat3 InverseAxes(const SqMat3& m) {
  const Vector r0 = Cross(m.v2, m.v3);
  const Vector r1 = Cross(m.v3, m.v1);
  const Vector r2 = Cross(m.v1, m.v2);
  const Float det = Dot(m.v1, r0);
  return {Vector(r0.x, r1.x, r2.x) / det, Vector(r0.y, r1.y, r2.y) / det, Vector(r0.z, r1.z, r2.z) / det};
}

// Maps u and v in [0,1] to a and b in [-1,1], with b = 1 on the top row. The face number then
// picks the axis the direction points along; for example, face 1 at u = v = 0.5 gives (1,0,0).
// Every face number above 4 falls to the last case.
Vector CubeFace(Int32 face, Float u, Float v) {
  const Float a = 2.0 * u - 1.0;
  const Float b = 1.0 - 2.0 * v;
  switch (face) {
    case 0: return Vector(-1.0, -a, b).GetNormalized();
    case 1: return Vector(1.0, a, b).GetNormalized();
    case 2: return Vector(a, -b, -1.0).GetNormalized();
    case 3: return Vector(a, b, 1.0).GetNormalized();
    case 4: return Vector(-a, 1.0, b).GetNormalized();
    default: return Vector(a, -1.0, b).GetNormalized();
  }
}

// theta is measured from +z, and v = 0 points straight along +z. For example, u = 0.75 gives
// lambda = 0, and with v = 0.5 (theta = π/2) the result is (1,0,0).
Vector Equirect(Float u, Float v) {
  const Float theta = PI * v;
  const Float lambda = PI2 * ((1.0 - u) - 0.25);
  const Float s = std::sin(theta);
  return {s * std::cos(lambda), -(s * std::sin(lambda)), std::cos(theta)};
}

// The eye's ray for a camera-local direction d and origin o, with the tag's defaults: the
// baseline turned with the ray (linear method), then the eye turned to converge on the
// zero-parallax point.
void PlaceEye(const Lens& l, const Vector& d, const Vector& o, Ray* dst) {
  const Vector& p = l.eyeOffset;
  // The baseline p is turned about y by an angle linear in d.x. d.x = 1 turns it by -π/2, and d.x
  // = 0 leaves it as is.
  const Float theta = -d.x * PI05;
  const Float c = std::cos(theta);
  const Float s = std::sin(theta);
  const Vector turned(c * p.x - s * p.z, p.y, s * p.x + c * p.z);
  // Moves the eye's world position by the change the turn made to its offset, expressed in the
  // eye's axes.
  const Vector eyeOff = l.eye.off + l.eye.sqmat * (turned - p);
  const Vector aim = (d * l.zeroParallax - p).GetNormalized();
  const Float cosAlpha = Dot(aim.GetNormalized(), d.GetNormalized());
  // Rounding can push the dot product of two unit vectors slightly past ±1, where acos returns
  // NaN. Clamping pins those cases to 0 or π.
  const Float alpha = cosAlpha >= 1.0 ? 0.0 : (cosAlpha <= -1.0 ? PI : std::acos(cosAlpha));
  const Vector w = l.camera.sqmat * d;
  const Vector k =
      (l.cameraInverse * Cross(l.camera.off - eyeOff, l.camera.off + w - eyeOff).GetNormalized()).GetNormalized();
  Vector v = d;
  Vector q = o;
  // Rodrigues' formula turns both the direction and the origin by -alpha about k. When k is zero
  // or alpha is 0, the ray is left untouched.
  if (!k.IsZero() && alpha != 0.0) {
    const Float ca = std::cos(-alpha);
    const Float sa = std::sin(-alpha);
    v = d * ca + Cross(k, d) * sa + k * (Dot(k, d) * (1.0 - ca));
    q = o * ca + Cross(k, o) * sa + k * (Dot(k, o) * (1.0 - ca));
  }
  dst->p = eyeOff + l.eye.sqmat * q;
  dst->v = l.eye.sqmat * v;
}

// noinline keeps each plain ray a real function call, as each hook call is.
[[gnu::noinline]] void PlainRay(const Lens& l, Ray* dst, Float x, Float y) {
  // Pixel coordinates are taken relative to the area's corner, so only pixels inside the area get
  // u and v in [0,1].
  const Float u = (x - l.x0) * l.du;
  const Float v = (y - l.y0) * l.dv;
  Vector d;
  Vector o;
  switch (l.kind) {
    case Kind::Fisheye: {
      const Float px = 2.0 * u - 1.0;
      // The row is flipped so that the top of the disc has py = +1. At the corner pixel u = v = 0,
      // r = √2 ≈ 1.414, which is past the 1.01 limit, so a default Ray is written.
      const Float py = 2.0 * (1.0 - v) - 1.0;
      const Float r = std::sqrt(px * px + py * py);
      if (r > 1.01) {
        *dst = Ray();
        return;
      }
      const Float phi = std::atan2(py, px);
      // The angle from the axis grows linearly with radius: r = 1 with fov π gives θ = π/2.
      const Float theta = r * (l.fov * 0.5);
      const Float st = std::sin(theta);
      d = Vector(st * std::cos(phi), st * std::sin(phi), std::cos(theta));
      break;
    }
    case Kind::Panorama: d = l.quarter * Equirect(u, v); break;
    case Kind::Cylinder: {
      const Float lambda = PI2 * ((1.0 - u) - 0.25);
      d = l.quarter * Vector(l.equatorSin * std::cos(lambda), -(l.equatorSin * std::sin(lambda)), l.equatorCos);
      o.y = l.cylinderHeight * 0.5 - v * l.cylinderHeight;
      break;
    }
    case Kind::CubeFace: d = l.quarter * CubeFace(l.face, u, v); break;
    // Used for grid pixels outside a pass's area, where the hook is expected to write the default
    // Ray.
    case Kind::Zero: *dst = Ray(); return;
  }
  if (l.stereo) {
    PlaceEye(l, d, o, dst);
    return;
  }
  // Mono: the camera's global matrix places the origin and turns the direction.
  dst->p = l.camera.off + l.camera.sqmat * o;
  dst->v = l.camera.sqmat * d;
}

// ---- CreateRay ------------------------------------------------------------------------

// A pixel rectangle, inclusive, and the step of the grid that samples it.
struct Area {
  // Bounds are inclusive, so an area is x1 - x0 + 1 pixels wide.
  Int32 x0, y0, x1, y1;
  Int32 step = 1;
};

struct RayCase {
  Setup setup;
  Kind kind;
  Int32 pass = 0;
  Area area;  // the pass's area, where the formulas apply
  Area grid;  // the pixels the benchmark asks for
  // Only the grid's pixels outside the area, against a plain function that writes the zero ray.
  bool outside = false;
};

// Each pass of a horizontal cross, in pass order: U, L, F, R, B, D.
constexpr Int32 kCrossCells[6][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {1, 2}};
// The face number CubeFace uses for each pass of the cross. For example, pass 2 (F) sits in cell
// (1,1), covering pixels 256..511 on both axes with 256-pixel cells, and uses face 5.
constexpr Int32 kCrossFaces[6] = {3, 0, 5, 1, 4, 2};

// Walks the grid with its step and keeps a pixel only when its inside test differs from `outside`.
// For cube_outside_face, the 512 × 384 grid points minus the 128 × 128 inside the up face leave
// 180,224 pixels.
std::vector<std::pair<Float, Float>> GridPixels(const Area& grid, const Area& area, bool outside) {
  std::vector<std::pair<Float, Float>> pixels;
  for (Int32 y = grid.y0; y <= grid.y1; y += grid.step) {
    for (Int32 x = grid.x0; x <= grid.x1; x += grid.step) {
      const bool inside = x >= area.x0 && x <= area.x1 && y >= area.y0 && y <= area.y1;
      if (inside != outside) pixels.emplace_back(x, y);
    }
  }
  return pixels;
}

// Builds from the case what the hook works out from the scene, so PlainRay can match it. Outside
// cases use the Zero kind, and the face wraps with pass % 6, so a cube's second-eye passes reuse
// faces 0 to 5.
Lens LensOf(const RayCase& c, const Scene& scene) {
  Lens l;
  l.kind = c.outside ? Kind::Zero : c.kind;
  l.x0 = c.area.x0;
  l.y0 = c.area.y0;
  l.du = 1.0 / (c.area.x1 - c.area.x0);
  l.dv = 1.0 / (c.area.y1 - c.area.y0);
  l.face = c.kind == Kind::CubeFace ? kCrossFaces[c.pass % 6] : 0;
  l.camera = scene.CameraMatrix();
  if (c.setup.stereo) {
    l.stereo = true;
    // Cube stereo renders six passes per eye and the others one, so passes below that count take
    // the eye shifted by -half the separation and later passes +half. Every registered ray case
    // uses a pass below 6, so each measures the first eye.
    const Float side = c.pass < (c.kind == Kind::CubeFace ? 6 : 1) ? -0.5 : 0.5;
    l.eye = l.camera * MatrixMove(Vector(scene.Separation() * side, 0.0, 0.0));
    // The eye's offset from the camera, expressed in the eye's own axes, as PlaceEye expects p.
    l.eyeOffset = InverseAxes(l.eye.sqmat) * (l.eye.off - l.camera.off);
    l.cameraInverse = InverseAxes(l.camera.sqmat);
    l.zeroParallax = scene.ZeroParallax();
  }
  return l;
}

// Takes the larger of the origin gap and the direction gap, so both must match within the
// tolerance.
Float Distance(const Ray& a, const Ray& b) { return std::max((a.p - b.p).GetLength(), (a.v - b.v).GetLength()); }

// Checks that the hook and the plain formulas agree on every pixel, then times both over the same
// pixel list in each iteration. Only the hook's time is reported as the iteration time.
void BM_CreateRay(benchmark::State& state, const RayCase& c) {
  Scene scene(c.setup);
  scene.OpenPass(c.pass);
  const Lens lens = LensOf(c, scene);
  const auto pixels = GridPixels(c.grid, c.area, c.outside);
  VideoPostData& hooks = scene.Hooks();

  // Both sides must compute the same rays, or the ratio compares different work.
  for (const auto& [x, y] : pixels) {
    Ray fromHook;
    Ray plain;
    hooks.CreateRay(&fromHook, x, y);
    PlainRay(lens, &plain, x, y);
    // A single pixel off by more than 1e-9 skips the whole case before any timing.
    if (Distance(fromHook, plain) > 1e-9) {
      state.SkipWithError("the plain formulas and CreateRay disagree");
      return;
    }
  }

  Clock::duration hookTime{};
  Clock::duration plainTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& [x, y] : pixels) {
      Ray ray;
      hooks.CreateRay(&ray, x, y);
      benchmark::DoNotOptimize(ray);
    }
    const auto t1 = Clock::now();
    for (const auto& [x, y] : pixels) {
      Ray ray;
      PlainRay(lens, &ray, x, y);
      benchmark::DoNotOptimize(ray);
    }
    const auto t2 = Clock::now();
    hookTime += t1 - t0;
    plainTime += t2 - t1;
    // The plain loop's time is kept out of the reported time and only feeds the counters below.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // For example, fisheye mono samples 1024 × 1024 pixels at step 4, which is 65,536 rays per
  // iteration.
  const double rays = double(state.iterations()) * double(pixels.size());
  const double hookNs = std::chrono::duration<double, std::nano>(hookTime).count();
  const double plainNs = std::chrono::duration<double, std::nano>(plainTime).count();
  state.counters["ns_per_ray"] = hookNs / rays;
  state.counters["plain_ns_per_ray"] = plainNs / rays;
  state.counters["ratio"] = hookNs / plainNs;
  state.SetItemsProcessed(static_cast<int64_t>(rays));
}

// ---- StereoMergeImages ----------------------------------------------------------------

struct BitmapDeleter {
  void operator()(BaseBitmap* b) const { BaseBitmap::Free(b); }
};
using BitmapPtr = std::unique_ptr<BaseBitmap, BitmapDeleter>;

// Fills the bitmap as 4 floats per pixel with a ramp offset by the seed, so each pass's source
// differs by 0.01 per pass. Returns null if allocation or Init fails.
BitmapPtr FloatBitmap(Int32 width, Int32 height, Float32 seed) {
  BitmapPtr b(BaseBitmap::Alloc());
  if (!b || b->Init(width, height, 128) != IMAGERESULT::OK) return nullptr;
  Float32* p = b->GetFloatPixels();
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  for (size_t i = 0; i < n; ++i) p[i] = seed + static_cast<Float32>(i % 97) / 97.0f;
  return b;
}

// Argument: the render threads the merge may use (0: all cores), as the renderer's thread
// setting gives them.
void BM_Merge(benchmark::State& state, const Setup& setup) {
  // Builds one source bitmap per stereo or cube pass, all at the full output size.
  Scene scene(setup);
  const Int32 passes = scene.PassCount();
  std::vector<BitmapPtr> sources;
  std::vector<const BaseBitmap*> list;
  for (Int32 i = 0; i < passes; ++i) {
    sources.push_back(FloatBitmap(setup.width, setup.height, 0.01f * static_cast<Float32>(i)));
    list.push_back(sources.back().get());
  }
  BitmapPtr dest = FloatBitmap(setup.width, setup.height, 0.0f);
  if (passes < 2 || !dest || !list.back()) {
    state.SkipWithError("no passes to merge");
    return;
  }
  // Opens every pass, so the merge runs with the last pass open.
  scene.OpenPass(passes - 1);
  // For example, 2048 × 1024 pixels × 4 floats × 4 bytes is 33,554,432 bytes, the same amount the
  // memcpy baseline moves.
  const size_t bytes = static_cast<size_t>(setup.width) * static_cast<size_t>(setup.height) * 4 * sizeof(Float32);
  std::vector<Float32> copy(bytes / sizeof(Float32));
  const Float32* from = list[0]->GetFloatPixels();
  const Int32 threads = static_cast<Int32>(state.range(0));
  // Argument 0 lets TBB pick the thread count. Any TBB work started inside arena.execute is
  // limited to this arena's threads.
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);

  Clock::duration mergeTime{};
  Clock::duration copyTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Bool merged = false;
    // The merge's success is checked only after both timers, so a failure does not change which
    // work is timed.
    arena.execute([&] { merged = scene.Hooks().StereoMergeImages(scene.Node(), dest.get(), list.data(), passes); });
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), from, bytes);
    // Forces the copy to count as a real write, so it cannot be dropped for being unused.
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (!merged) {
      state.SkipWithError("the merge failed");
      return;
    }
    host::ClearConsole();
    mergeTime += t1 - t0;
    copyTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double mergeMs = std::chrono::duration<double, std::milli>(mergeTime).count();
  const double copyMs = std::chrono::duration<double, std::milli>(copyTime).count();
  state.counters["memcpy_ms"] = copyMs / double(state.iterations());
  state.counters["ratio"] = mergeMs / copyMs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// ---- The overlay blend ----------------------------------------------------------------

// A float RGBA pass buffer.
class BenchBuffer final : public VPBuffer {
 public:
  // Every channel of every pixel starts at 0.25, the same start value as the plain blend's output.
  BenchBuffer(Int32 width, Int32 height)
      : width_(width), rgba_(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0.25f), height_(height) {}
  // Any other query returns 0.
  Int32 GetInfo(VPGETINFO type) const override {
    switch (type) {
      case VPGETINFO::XRESOLUTION: return width_;
      case VPGETINFO::YRESOLUTION: return height_;
      case VPGETINFO::BITDEPTH: return 32;
      case VPGETINFO::CPP: return 4;
    }
    return 0;
  }
  Bool GetLine(Int32 x, Int32 y, Int32 cnt, void* data, Int32, Bool) const override {
    std::memcpy(data, At(x, y), static_cast<size_t>(cnt) * 4 * sizeof(Float32));
    return true;
  }
  Bool SetLine(Int32 x, Int32 y, Int32 cnt, const void* data, Int32, Bool) override {
    std::memcpy(At(x, y), data, static_cast<size_t>(cnt) * 4 * sizeof(Float32));
    return true;
  }
  Float32* Pixels() { return rgba_.data(); }

 private:
  // The const_cast lets the const GetLine share the same address calculation. Pixels are stored
  // row after row, 4 floats each.
  Float32* At(Int32 x, Int32 y) const {
    return const_cast<Float32*>(rgba_.data()) + (static_cast<size_t>(y) * width_ + x) * 4;
  }
  Int32 width_;
  std::vector<Float32> rgba_;
  Int32 height_;
};

// The blend in plain code: an RGB image with an 8-bit alpha over RGBA floats.
void PlainBlend(const Float32* rgb, const UChar* alpha, Float32* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const Float32 a = static_cast<Float32>(alpha[i]) / 255.0f;
    Float32* p = out + i * 4;
    for (int k = 0; k < 3; ++k) p[k] = p[k] * (1.0f - a) + rgb[i * 3 + k] * a;
    p[3] = std::max(p[3], a);
  }
}

// A fisheye whose mask covers the frame: after the first close the mask has its size, so
// each close is the blend alone.
void BM_OverlayBlend(benchmark::State& state) {
  constexpr Int32 kWidth = 2048;
  constexpr Int32 kHeight = 1024;
  // Writes a full-frame mask image to a temporary file. If writing fails, the case is skipped with
  // the writer's error.
  const std::string mask = (std::filesystem::temp_directory_path() / "orbelo_bench_mask.tif").string();
  {
    host::FloatImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<float>(i % 251) / 251.0f;
    std::string error;
    if (!host::WriteImage(mask, image, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  Setup setup;
  setup.width = kWidth;
  setup.height = kHeight;
  Scene scene(setup, mask);
  scene.OpenPass(0);
  BenchBuffer buffer(kWidth, kHeight);
  // This first close is not timed.
  scene.ClosePass(&buffer);
  const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
  std::vector<Float32> rgb(pixels * 3, 0.5f);
  std::vector<UChar> alpha(pixels);
  // The 8-bit alpha ramps through all 256 values.
  for (size_t i = 0; i < pixels; ++i) alpha[i] = static_cast<UChar>(i % 256);
  std::vector<Float32> plain(pixels * 4, 0.25f);

  Clock::duration blendTime{};
  Clock::duration plainTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const RENDERRESULT result = scene.ClosePass(&buffer);
    const auto t1 = Clock::now();
    PlainBlend(rgb.data(), alpha.data(), plain.data(), pixels);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (result != RENDERRESULT::OK) {
      state.SkipWithError("the pass close failed");
      // break rather than return, so the mask file is still removed below.
      break;
    }
    host::ClearConsole();
    blendTime += t1 - t0;
    plainTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  std::filesystem::remove(mask);
  const double blendMs = std::chrono::duration<double, std::milli>(blendTime).count();
  const double plainMs = std::chrono::duration<double, std::milli>(plainTime).count();
  // The guard keeps the division away from zero when no iteration completed. The ratio reads 0
  // when the plain time is 0.
  state.counters["plain_ms"] = plainMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["ratio"] = plainMs > 0.0 ? blendMs / plainMs : 0.0;
}

// The shipped dome master at 2048 x 2048 rendered with its overlays and mask, and again with
// both off, in one run: counters "overlay_ratio" (overlays on against off), "all_ratio" (the
// example as shipped against overlays and mask off) and "extra_bytes_per_pixel", the growth of
// the peak resident size that the overlay run adds, per output pixel.
long PeakKiB() {
  // ru_maxrss is the peak resident size of this whole process. It never falls, so a difference
  // between two readings is growth of the peak.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Returns the wall time of the render alone, excluding scene loading. Every plug-in video post
// gets the overlay flag; without the mask, its outside mode is set to black. Returns -1 with
// `error` filled if loading or rendering fails.
double RenderSeconds(const std::string& scene, bool overlay, bool mask, std::string& error) {
  host::DocumentPtr doc = host::LoadScene(scene, error);
  if (!doc) return -1.0;
  host::SetActiveDocument(doc.get());
  for (BaseVideoPost* vp = doc->GetActiveRenderData()->GetFirstVideoPost(); vp; vp = vp->GetNext()) {
    if (vp->GetType() != ID_ORBELOVP) continue;
    vp->GetDataInstance()->SetBool(ORBELOVP_OVERLAY, overlay);
    if (!mask) vp->GetDataInstance()->SetInt32(ORBELOVP_OUTSIDE_MODE, ORBELOVP_OUTSIDE_BLACK);
  }
  host::RenderOptions options;
  options.width = 2048;
  options.height = 2048;
  host::RenderResult result;
  const auto start = Clock::now();
  const bool ok = host::RenderDocument(doc.get(), options, result, error);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  host::ClearConsole();
  return ok ? seconds : -1.0;
}

// Each iteration renders three variants in turn: overlays off with the mask, overlays on with the
// mask, and both off. Only the overlay run counts as the iteration time.
void BM_DomeMasterOverlays(benchmark::State& state) {
  Module();
  // Scenes name the plug-in's ids by their symbols.
  host::LoadDescriptionSymbols(PLUGIN_FOLDER);
  const std::string scene = std::string(EXAMPLES_DIR) + "/DomeMaster.json";
  std::string error;
  double on = 0.0, off = 0.0, bare = 0.0;
  // The bare render first: the peak it leaves is what the overlay run grows.
  if (RenderSeconds(scene, false, false, error) < 0.0) return state.SkipWithError(error.c_str());
  const long before = PeakKiB();
  for (auto _ : state) {
    // Elements of a braced list are evaluated left to right, so the renders always run off, on,
    // bare, in that order.
    const double times[] = {RenderSeconds(scene, false, true, error), RenderSeconds(scene, true, true, error),
                            RenderSeconds(scene, false, false, error)};
    for (const double t : times)
      if (t < 0.0) return state.SkipWithError(error.c_str());
    off += times[0];
    on += times[1];
    bare += times[2];
    state.SetIterationTime(times[1]);
  }
  state.counters["overlay_ratio"] = on / off;
  state.counters["all_ratio"] = on / bare;
  // The 2048 × 2048 output is 4,194,304 pixels. For example, a peak growth of 16,384 KiB is
  // 16,777,216 bytes, or 4 bytes per pixel.
  state.counters["extra_bytes_per_pixel"] = double(PeakKiB() - before) * 1024.0 / (2048.0 * 2048.0);
}

// ---- Cases ----------------------------------------------------------------------------

Area Whole(Int32 w, Int32 h, Int32 step) { return {0, 0, w - 1, h - 1, step}; }

// Registers every case twice, once mono and once stereo. In stereo, the default side-by-side
// output doubles the width while the pass's area stays in the left half. The case list is cleared
// after each round so mono cases are not registered again.
void RegisterRays() {
  struct Named {
    const char* name;
    RayCase c;
  };
  std::vector<Named> cases;
  for (bool stereo : {false, true}) {
    // Side by side: the first pass fills the left half.
    const Int32 eyes = stereo ? 2 : 1;
    Setup fish{ORBELOTAG_PROJECTION_FISH, 1024 * eyes, 1024, stereo};
    cases.push_back({"fisheye", {fish, Kind::Fisheye, 0, Whole(1024, 1024, 1), Whole(1024, 1024, 4)}});
    Setup pano{ORBELOTAG_PROJECTION_PANORAMA, 2048 * eyes, 1024, stereo};
    cases.push_back({"panorama", {pano, Kind::Panorama, 0, Whole(2048, 1024, 1), {0, 0, 2047, 1023, 6}}});
    Setup cylinder{ORBELOTAG_PROJECTION_CYLINDRICAL, 2048 * eyes, 1024, stereo};
    cases.push_back({"cylinder", {cylinder, Kind::Cylinder, 0, Whole(2048, 1024, 1), {0, 0, 2047, 1023, 6}}});
    // 1024 × 768 holds the horizontal cross as 4 × 3 cells of 256 pixels.
    Setup cube{ORBELOTAG_PROJECTION_CUBEMAP, 1024 * eyes, 768, stereo};
    static const char* const kFaceNames[6] = {"cube_U", "cube_L", "cube_F", "cube_R", "cube_B", "cube_D"};
    for (Int32 n = 0; n < 6; ++n) {
      const Int32 cx = kCrossCells[n][0] * 256;
      const Int32 cy = kCrossCells[n][1] * 256;
      const Area face{cx, cy, cx + 255, cy + 255, 1};
      cases.push_back({kFaceNames[n], {cube, Kind::CubeFace, n, face, face}});
    }
    const Area up{256, 0, 511, 255, 1};
    cases.push_back({"cube_outside_face", {cube, Kind::CubeFace, 0, up, Whole(1024, 768, 2), true}});
    for (auto& named : cases) {
      const std::string name = std::string("CreateRay/") + named.name + (stereo ? "/stereo" : "/mono");
      benchmark::RegisterBenchmark(name.c_str(), BM_CreateRay, named.c)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
    cases.clear();
  }
}

// Setups fill output, layout and interlace by position, as in Setup. Each merge is registered at
// one thread and at all cores.
void RegisterMerges() {
  struct Named {
    const char* name;
    Setup setup;
  };
  const Named merges[] = {
      {"side_by_side", {ORBELOTAG_PROJECTION_FISH, 2048, 1024, true, ORBELOVP_STEREO_SIDE_BY_SIDE}},
      {"interlaced_rows", {ORBELOTAG_PROJECTION_PANORAMA, 2048, 1024, true, ORBELOVP_STEREO_INTERLACED, 0, 0}},
      {"interlaced_columns", {ORBELOTAG_PROJECTION_PANORAMA, 2048, 1024, true, ORBELOVP_STEREO_INTERLACED, 0, 1}},
      {"interlaced_checker", {ORBELOTAG_PROJECTION_PANORAMA, 2048, 1024, true, ORBELOVP_STEREO_INTERLACED, 0, 2}},
      {"anaglyph_panorama", {ORBELOTAG_PROJECTION_PANORAMA, 2048, 1024, true, ORBELOVP_STEREO_ANAGLYPH}},
      {"anaglyph_fisheye", {ORBELOTAG_PROJECTION_FISH, 1024, 1024, true, ORBELOVP_STEREO_ANAGLYPH}},
      {"cube_cross_horizontal/mono", {ORBELOTAG_PROJECTION_CUBEMAP, 2048, 1536, false, 0, 0}},
      {"cube_cross_vertical/mono", {ORBELOTAG_PROJECTION_CUBEMAP, 1536, 2048, false, 0, 1}},
      {"cube_strip_6x1/mono", {ORBELOTAG_PROJECTION_CUBEMAP, 3072, 512, false, 0, 2}},
      {"cube_grid_3x2/mono", {ORBELOTAG_PROJECTION_CUBEMAP, 1536, 1024, false, 0, 3}},
      {"cube_cross_horizontal/stereo",
       {ORBELOTAG_PROJECTION_CUBEMAP, 2048, 768, true, ORBELOVP_STEREO_SIDE_BY_SIDE, 0}},
      {"cube_grid_3x2/stereo", {ORBELOTAG_PROJECTION_CUBEMAP, 1536, 512, true, ORBELOVP_STEREO_SIDE_BY_SIDE, 3}},
  };
  for (const Named& m : merges) {
    const std::string name = std::string("Merge/") + m.name;
    benchmark::RegisterBenchmark(name.c_str(), BM_Merge, m.setup)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(0)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

// Flags are parsed before registering, and unknown arguments end the program with status 1. Every
// benchmark is registered before RunSpecifiedBenchmarks, so filters apply to all of them.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterRays();
  RegisterMerges();
  benchmark::RegisterBenchmark("OverlayBlend/mask_2048x1024", BM_OverlayBlend)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Overlays/dome_master_2048", BM_DomeMasterOverlays)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
