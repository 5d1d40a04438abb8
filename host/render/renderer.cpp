// The host renderer: runs the active render settings' video posts around a pixel loop that
// traces the scene, pass by pass and frame by frame.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "image_io.h"
#include "tracer.h"

namespace host {
namespace {

// Runs row(y) for every row of [y0, y1) on the render threads. ThreadSanitizer builds use
// plain threads instead of oneTBB: the packaged oneTBB is not instrumented, so its hand-over
// of work would hide the per-pixel hooks' real races behind reports about its own.
class RowRunner {
 public:
  explicit RowRunner(Int32 threads)
#if defined(__SANITIZE_THREAD__)
      : threads_(threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency())) {
  }
#else
      : arena_(threads > 0 ? threads : tbb::task_arena::automatic) {
  }
#endif

  // Runs work inside the render threads' arena, so that parallel loops in it (such as a
  // video post's merge) use the render's threads.
  template <class Work>
  void Execute(const Work& work) {
#if defined(__SANITIZE_THREAD__)
    work();
#else
    arena_.execute(work);
#endif
  }

  template <class Row>
  void Run(Int32 y0, Int32 y1, const Row& row) {
#if defined(__SANITIZE_THREAD__)
    std::atomic<Int32> next{y0};
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads_; ++i) {
      workers.emplace_back([&] {
        for (Int32 y = next++; y < y1; y = next++) row(y);
      });
    }
    for (auto& w : workers) w.join();
#else
    arena_.execute([&] { tbb::parallel_for(y0, y1, [&](Int32 y) { row(y); }); });
#endif
  }

 private:
#if defined(__SANITIZE_THREAD__)
  unsigned threads_;
#else
  tbb::task_arena arena_;
#endif
};

// Renders of at least this many pixels per pass report progress.
constexpr Int64 kProgressPixels = 1000000;
constexpr Int32 kProgressSteps = 20;
constexpr Float kDefaultFocus = 36.0;
constexpr Float kDefaultAperture = 36.0;
// Pixels whose rays are made before any of them is traced, and the samples per pixel that
// such a run holds; more samples make shorter runs.
constexpr Int32 kRunPixels = 64;
constexpr Int32 kMaxRunSamples = 4;

struct BitmapDeleter {
  void operator()(BaseBitmap* bmp) const { BaseBitmap::Free(bmp); }
};
using BitmapPtr = std::unique_ptr<BaseBitmap, BitmapDeleter>;

// One pass's float RGBA image, as video posts see it through Render::GetBuffer. It lives in
// the bitmap that the merge reads later, so the pass is never copied.
class PassBuffer final : public VPBuffer {
 public:
  explicit PassBuffer(BaseBitmap& bitmap) : width_(bitmap.GetBw()), height_(bitmap.GetBh()), rgba_(bitmap.GetFloatPixels()) {}

  Int32 GetInfo(VPGETINFO type) const override {
    switch (type) {
      case VPGETINFO::XRESOLUTION: return width_;
      case VPGETINFO::YRESOLUTION: return height_;
      case VPGETINFO::BITDEPTH: return 32;
      case VPGETINFO::CPP: return 4;
    }
    return 0;
  }
  Bool GetLine(Int32 x, Int32 y, Int32 cnt, void* data, Int32 bitdepth, Bool) const override {
    if (!data || !Inside(x, y, cnt, bitdepth)) return false;
    std::memcpy(data, rgba_ + Offset(x, y), static_cast<size_t>(cnt) * 4 * sizeof(Float32));
    return true;
  }
  Bool SetLine(Int32 x, Int32 y, Int32 cnt, const void* data, Int32 bitdepth, Bool) override {
    if (!data || !Inside(x, y, cnt, bitdepth)) return false;
    std::memcpy(rgba_ + Offset(x, y), data, static_cast<size_t>(cnt) * 4 * sizeof(Float32));
    return true;
  }

  Float32* Row(Int32 y) { return rgba_ + Offset(0, y); }

 private:
  bool Inside(Int32 x, Int32 y, Int32 cnt, Int32 bitdepth) const {
    return bitdepth == 32 && y >= 0 && y < height_ && x >= 0 && cnt >= 1 && cnt <= width_ - x;
  }
  size_t Offset(Int32 x, Int32 y) const {
    return (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
  }

  Int32 width_;
  Int32 height_;
  Float32* rgba_;
};

// The running render: its own copy of the settings and the buffer of the pass in progress.
class HostRender final : public Render {
 public:
  explicit HostRender(BaseContainer settings) : settings_(std::move(settings)) {}
  BaseContainer GetRenderData() const override { return settings_; }
  void SetRenderData(const BaseContainer& bc) override { settings_ = bc; }
  VPBuffer* GetBuffer(Int32 id, Int32 subid) override {
    return id == VPBUFFER_RGBA && subid == -1 ? pass_ : nullptr;
  }

  const BaseContainer& Settings() const { return settings_; }
  void SetPass(PassBuffer* pass) { pass_ = pass; }

 private:
  BaseContainer settings_;
  PassBuffer* pass_ = nullptr;
};

// Marks the render as running for as long as it lives.
class RunningFlag {
 public:
  explicit RunningFlag(CHECKISRUNNING what) : what_(what) { SetRunning(what_, true); }
  ~RunningFlag() { SetRunning(what_, false); }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  CHECKISRUNNING what_;
};

// Sets a resolution entry, keeping the number type the settings already use.
void SetResolution(BaseContainer& settings, Int32 id, Int32 value) {
  if (settings.GetData(id).GetType() == DA_REAL) {
    settings.SetFloat(id, value);
  } else {
    settings.SetInt32(id, value);
  }
}

// A resolution entry of the settings as a whole number of pixels; a float that is not one
// (NaN, infinite, fractional or beyond Int32) is refused rather than converted.
bool ReadResolution(const BaseContainer& settings, Int32 id, const char* what, Int32& pixels, std::string& error) {
  const GeData& value = settings.GetData(id);
  if (value.GetType() == DA_REAL) {
    const Float v = value.GetFloat();
    if (!(v >= INT32_MIN && v <= INT32_MAX) || v != std::trunc(v)) {
      char text[128];
      std::snprintf(text, sizeof text, "render: the image %s %.17g is not a whole number of pixels", what, v);
      error = text;
      return false;
    }
  }
  pixels = value.GetInt32();
  return true;
}

// The pinhole lens of a camera without a custom lens.
struct Pinhole {
  Matrix m;
  Float tanHalf = 1.0;  // tangent of the horizontal half-angle
  Float halfWidth = 1.0;
  Float halfHeight = 1.0;

  Vector Direction(Float x, Float y) const {
    const Vector local((x + 0.5 - halfWidth) / halfWidth * tanHalf, -(y + 0.5 - halfHeight) / halfWidth * tanHalf, 1.0);
    return m.sqmat * local.GetNormalized();
  }
};

struct Post {
  BaseVideoPost* node = nullptr;
  VideoPostData* data = nullptr;
  VIDEOPOSTINFO info = VIDEOPOSTINFO::NONE;
};

class Session {
 public:
  Session(BaseDocument* doc, RenderData* rd, const RenderOptions& options, BaseContainer settings, Int32 width,
          Int32 height)
      : doc_(doc),
        options_(options),
        render_(std::move(settings)),
        width_(width),
        height_(height),
        rows_(options.threads),
        samples_(std::clamp(options.samples.value_or(render_.Settings().GetInt32(HOST_RENDER_SAMPLES, 1)), 1,
                            kMaxSamples)) {
    for (BaseVideoPost* vp = rd->GetFirstVideoPost(); vp; vp = vp->GetNext()) {
      if (vp->GetBit(BIT_VPDISABLED)) continue;
      if (auto* data = dynamic_cast<VideoPostData*>(vp->GetNodeData())) posts_.push_back({vp, data});
    }
  }

  bool Run(Int32 first, Int32 last, SceneTracer& tracer, RenderResult& result, std::string& error) {
    const RunningFlag running(options_.editor ? CHECKISRUNNING::EDITORRENDERING : CHECKISRUNNING::EXTERNALRENDERING);
    Notify(true);
    for (Post& post : posts_) {
      post.data->AllocateBuffers(post.node, &render_, doc_);
      post.info = post.data->GetRenderInfo(post.node);
    }
    for (const Post& post : posts_) {
      if (!lens_ && (post.info & VIDEOPOSTINFO::CUSTOMLENS)) lens_ = &post;
      if (post.info & VIDEOPOSTINFO::EXECUTEPIXEL) pixelPosts_.push_back(&post);
    }
    ChoosePasses();
    CheckMemory();
    if (error_.empty()) {
      Execute(VIDEOPOSTCALL::FRAMESEQUENCE, true, TimeOf(first));
      // 64 bits, so that a range ending at the largest frame number ends.
      for (Int64 f = first; f <= last && error_.empty(); ++f) RenderFrame(static_cast<Int32>(f), tracer, result);
      Execute(VIDEOPOSTCALL::FRAMESEQUENCE, false, doc_->GetTime());
    }
    Notify(false);
    result.passCount = passCount_;
    if (!error_.empty()) {
      error = error_;
      return false;
    }
    return true;
  }

 private:
  BaseTime TimeOf(Int32 frame) const { return BaseTime(Float(frame), Float(doc_->GetFps())); }

  void Notify(bool start) {
    RenderNotificationData note;
    note.render = &render_;
    note.doc = doc_;
    note.start = start;
    note.external = !options_.editor;
    for (const Post& post : posts_) post.node->Message(MSG_MULTI_RENDERNOTIFICATION, &note);
  }

  // Calls every video post; a post that does not answer OK stops the render after the
  // calls already under way are closed.
  void Execute(VIDEOPOSTCALL call, bool open, const BaseTime& time) {
    for (const Post& post : posts_) {
      VideoPostStruct vps;
      vps.vp = call;
      vps.open = open;
      vps.doc = doc_;
      vps.time = time;
      vps.render = &render_;
      const RENDERRESULT answer = post.data->Execute(post.node, &vps);
      if (answer != RENDERRESULT::OK && error_.empty()) {
        error_ = "render: video post \"" + post.node->GetName().GetStdString() + "\" stopped the render (result " +
                 std::to_string(static_cast<Int32>(answer)) + ")";
      }
    }
  }

  // The pass count and each pass's camera from the video post that runs the stereo render.
  void ChoosePasses() {
    if (!render_.Settings().GetBool(HOST_RENDER_STEREO)) return;
    // The host hands the document's own render settings: a cube map switches stereo on only
    // in the running copy, and still renders one eye.
    RenderData* rd = doc_->GetActiveRenderData();
    for (const Post& post : posts_) {
      const Int32 count = post.data->StereoGetCameraCountRenderer(post.node, doc_, rd);
      if (count > 0) {
        passCount_ = count;
        stereo_ = &post;
        break;
      }
    }
    if (passCount_ < 2) return;
    passCameras_.resize(static_cast<size_t>(passCount_));
    for (Int32 i = 0; i < passCount_; ++i) {
      StereoCameraInfo info;
      if (stereo_->data->StereoGetCameraInfo(stereo_->node, doc_, doc_->GetRenderBaseDraw(), rd, i, info)) {
        passCameras_[static_cast<size_t>(i)] = info.m;
      }
    }
  }

  // Refuses a render whose buffers could not fit in this machine's memory, before any of
  // them is allocated: each pass's image and, with several passes, the merged frame.
  void CheckMemory() {
    const Int64 bytesPerImage = Int64(width_) * height_ * 4 * Int64(sizeof(Float32));
    const Int64 images = passCount_ > 1 ? Int64(passCount_) + 1 : 1;
    const Int64 physical = Int64(sysconf(_SC_PHYS_PAGES)) * Int64(sysconf(_SC_PAGE_SIZE));
    if (physical > 0 && bytesPerImage > physical / images) {
      constexpr double kMiB = 1024.0 * 1024.0;
      char text[256];
      std::snprintf(text, sizeof text,
                    "render: a %d x %d frame of %d passes needs %.0f MiB of image buffers, more than this "
                    "machine's %.0f MiB of memory",
                    width_, height_, passCount_, double(bytesPerImage) * double(images) / kMiB,
                    double(physical) / kMiB);
      error_ = text;
    }
  }

  void RenderFrame(Int32 f, SceneTracer& tracer, RenderResult& result) {
    const BaseTime time = TimeOf(f);
    doc_->SetTime(time);
    EvaluateDocument(doc_);
    Execute(VIDEOPOSTCALL::FRAME, true, time);
    std::string error;
    if (error_.empty() && !tracer.Update(doc_, error)) error_ = error;
    std::vector<BitmapPtr> passes;
    for (Int32 p = 0; p < passCount_ && error_.empty(); ++p) passes.push_back(RenderPass(f, p, time, tracer));
    FrameImage frame;
    if (error_.empty()) Compose(passes, frame);
    passes.clear();
    Execute(VIDEOPOSTCALL::FRAME, false, time);
    if (!error_.empty()) return;
    frame.frame = f;
    frame.opaque = !render_.Settings().GetBool(HOST_RENDER_ALPHA);
    // Each frame leaves as soon as it is done, so a long range never piles up in memory. It
    // leaves on the render threads, which then encode its file in parallel. A delivered opaque
    // frame's alpha is left as the passes made it: writers take it as 1 without reading it.
    if (options_.deliver) {
      bool delivered = false;
      rows_.Execute([&] { delivered = options_.deliver(frame, error); });
      if (!delivered) error_ = error;
    } else {
      if (frame.opaque) {
        Float32* rgba = frame.rgba.data();
        const size_t perRow = size_t(frame.width) * 4;
        rows_.Run(0, frame.height, [&](Int32 y) {
          Float32* row = rgba + size_t(y) * perRow;
          for (size_t i = 3; i < perRow; i += 4) row[i] = 1.0f;
        });
      }
      result.frames.push_back(std::move(frame));
    }
  }

  Pinhole CameraOfPass(Int32 pass) const {
    Pinhole lens;
    const BaseDraw* view = doc_->GetRenderBaseDraw();
    const BaseObject* camera = view ? view->GetSceneCamera(doc_) : nullptr;
    Float focus = kDefaultFocus, aperture = kDefaultAperture;
    if (camera) {
      lens.m = camera->GetMg();
      focus = camera->GetDataInstance()->GetFloat(CAMERA_FOCUS, kDefaultFocus);
      aperture = camera->GetDataInstance()->GetFloat(CAMERA_APERTURE, kDefaultAperture);
    }
    if (!passCameras_.empty()) {
      if (const auto& m = passCameras_[static_cast<size_t>(pass)]) lens.m = *m;
    }
    if (!(focus > 0.0)) focus = kDefaultFocus;
    if (!(aperture > 0.0)) aperture = kDefaultAperture;
    lens.tanHalf = aperture * 0.5 / focus;
    lens.halfWidth = width_ * 0.5;
    lens.halfHeight = height_ * 0.5;
    return lens;
  }

  // The position of sample k of n within pixel (x, y): the centre of cell k of a grid of
  // about sqrt(n) x sqrt(n) cells over the pixel, whose centre is the integer position.
  static void SamplePosition(Int32 k, Int32 n, Int32 columns, Float& dx, Float& dy) {
    const Int32 rows = (n + columns - 1) / columns;
    dx = (Float(k % columns) + 0.5) / columns - 0.5;
    dy = (Float(k / columns) + 0.5) / rows - 0.5;
  }

  void TraceRows(PassBuffer& buffer, const Pinhole& pinhole, const SceneTracer& tracer, Int32 y0, Int32 y1) {
    const Int32 columns = static_cast<Int32>(std::ceil(std::sqrt(Float(samples_))));
    rows_.Run(y0, y1, [&](Int32 y) {
      // Copies that no hook can reach, so that the loops need not read them again after every call.
      const Int32 samples = samples_;
      const Int32 width = width_;
      VideoPostData* const lens = lens_ ? lens_->data : nullptr;
      const Post* const* const posts = pixelPosts_.data();
      const size_t postCount = pixelPosts_.size();
      Float32* const row = buffer.Row(y);
      // A run of pixels at a time: all their rays first, then the scene, then the pixel hooks,
      // each in a short loop whose pixels the processor works on side by side.
      std::array<Ray, kRunPixels * kMaxRunSamples> rays;
      std::array<Rgba, kRunPixels * kMaxRunSamples> traced;
      std::array<Rgba, kRunPixels> colors;
      const Int32 run = std::max(1, kRunPixels * std::min(samples, kMaxRunSamples) / samples);
      for (Int32 x0 = 0; x0 < width; x0 += run) {
        const Int32 count = std::min(run, width - x0);
        if (samples == 1 && lens) {
          // The lens's rays at the pixel positions themselves.
          for (Int32 i = 0; i < count; ++i) {
            Ray& ray = rays[static_cast<size_t>(i)];
            ray = Ray();
            lens->CreateRay(&ray, x0 + i, y);
          }
        } else {
          for (Int32 i = 0; i < count; ++i) {
            for (Int32 k = 0; k < samples; ++k) {
              Float dx = 0.0, dy = 0.0;
              if (samples > 1) SamplePosition(k, samples, columns, dx, dy);
              Ray& ray = rays[static_cast<size_t>(i * samples + k)];
              const Int32 x = x0 + i;
              if (lens) {
                ray = Ray();
                lens->CreateRay(&ray, x + dx, y + dy);
              } else {
                ray.p = pinhole.m.off;
                ray.v = pinhole.Direction(x + dx, y + dy);
              }
            }
          }
        }
        tracer.Trace(rays.data(), traced.data(), static_cast<size_t>(count * samples));
        // A pixel's colour is the sum of its samples from zero (so -0 becomes +0), over their count.
        if (samples == 1) {
          for (Int32 i = 0; i < count; ++i) {
            Rgba& color = colors[static_cast<size_t>(i)];
            const Rgba& sample = traced[static_cast<size_t>(i)];
            for (size_t c = 0; c < 4; ++c) color[c] = 0.0f + sample[c];
          }
        } else {
          for (Int32 i = 0; i < count; ++i) {
            Rgba& color = colors[static_cast<size_t>(i)];
            color = Rgba{};
            for (Int32 k = 0; k < samples; ++k) {
              const Rgba& sample = traced[static_cast<size_t>(i * samples + k)];
              for (size_t c = 0; c < 4; ++c) color[c] += sample[c];
            }
            for (Float32& c : color) c /= Float32(samples);
          }
        }
        for (Int32 i = 0; i < count; ++i) {
          Rgba& color = colors[static_cast<size_t>(i)];
          const Int32 x = x0 + i;
          for (size_t p = 0; p < postCount; ++p) {
            PixelPost pp;
            pp.line = y;
            pp.col = color.data();
            pp.cpp = 4;
            posts[p]->data->ExecutePixel(posts[p]->node, &pp, x, 0, 0);
          }
          // The pass starts as untouched zero pages: storing a transparent black pixel would
          // only cost memory, so such pixels (most of a pass that fills one cube face) are skipped.
          if (!IsZero(color)) std::copy(color.begin(), color.end(), row + static_cast<size_t>(x) * 4);
        }
      }
    });
  }

  // Every bit clear: +0 in all four floats. Read as two halves, which takes two loads.
  static bool IsZero(const Rgba& color) {
    std::uint64_t halves[2];
    std::memcpy(halves, color.data(), sizeof halves);
    return (halves[0] | halves[1]) == 0;
  }

  BitmapPtr RenderPass(Int32 f, Int32 pass, const BaseTime& time, const SceneTracer& tracer) {
    BitmapPtr bitmap(BaseBitmap::Alloc());
    if (!bitmap || bitmap->InitTransparent(width_, height_) != IMAGERESULT::OK) throw std::bad_alloc();
    PassBuffer buffer(*bitmap);
    render_.SetPass(&buffer);
    Execute(VIDEOPOSTCALL::RENDER, true, time);
    if (error_.empty()) {
      const Pinhole pinhole = CameraOfPass(pass);
      const bool progress = options_.progress && Int64(width_) * height_ >= kProgressPixels;
      const Int32 step = progress ? std::max(1, height_ / kProgressSteps) : height_;
      for (Int32 y = 0; y < height_; y += step) {
        const Int32 end = std::min(height_, y + step);
        TraceRows(buffer, pinhole, tracer, y, end);
        if (progress) {
          std::fprintf(stderr, "render: frame %d pass %d/%d %d%%\n", f, pass + 1, passCount_,
                       static_cast<int>(Int64(end) * 100 / height_));
        }
      }
    }
    Execute(VIDEOPOSTCALL::RENDER, false, time);
    render_.SetPass(nullptr);
    return bitmap;
  }

  // The frame of one pass is that pass; several passes are merged by the stereo video post
  // into a new frame, pass 0 being the host's own result when the merge declines. Pixels
  // move, they are not copied again.
  void Compose(std::vector<BitmapPtr>& passes, FrameImage& frame) {
    frame.width = width_;
    frame.height = height_;
    if (passes.size() == 1) {
      frame.rgba = passes[0]->TakeFloatPixels();
      return;
    }
    BitmapPtr dest(BaseBitmap::Alloc());
    if (!dest || dest->InitTransparent(width_, height_) != IMAGERESULT::OK) throw std::bad_alloc();
    // The merge writes the colours of every line and leaves the alpha, which is pass 0's. Without
    // an alpha channel the frame is opaque whatever its alpha samples hold, so none is copied;
    // the pages stay untouched until the merge writes them.
    if (render_.Settings().GetBool(HOST_RENDER_ALPHA)) {
      const size_t perRow = size_t(width_) * 4;
      const Float32* from = passes[0]->GetFloatPixels();
      Float32* to = dest->GetFloatPixels();
      rows_.Run(0, height_, [&](Int32 y) {
        const size_t row = size_t(y) * perRow;
        for (size_t i = row + 3; i < row + perRow; i += 4) to[i] = from[i];
      });
    }
    std::vector<const BaseBitmap*> list;
    for (const auto& pass : passes) list.push_back(pass.get());
    const Post* merger = lens_ ? lens_ : stereo_;
    bool merged = false;
    rows_.Execute([&] { merged = merger->data->StereoMergeImages(merger->node, dest.get(), list.data(), passCount_); });
    BaseBitmap& result = merged ? *dest : *passes[0];
    frame.width = result.GetBw();
    frame.height = result.GetBh();
    frame.rgba = result.TakeFloatPixels();
  }

  BaseDocument* doc_;
  const RenderOptions& options_;
  HostRender render_;
  Int32 width_;
  Int32 height_;
  RowRunner rows_;
  std::vector<Post> posts_;
  const Post* lens_ = nullptr;
  const Post* stereo_ = nullptr;
  std::vector<const Post*> pixelPosts_;
  Int32 passCount_ = 1;
  Int32 samples_ = 1;
  std::vector<std::optional<Matrix>> passCameras_;
  std::string error_;
};

}  // namespace

bool RenderDocument(BaseDocument* doc, const RenderOptions& options, RenderResult& result, std::string& error) {
  result = RenderResult();
  if (!doc) {
    error = "render: no document";
    return false;
  }
  RenderData* rd = doc->GetActiveRenderData();
  if (!rd) {
    error = "render: the document has no active render settings";
    return false;
  }
  // A loaded document has been evaluated (its tags executed) before the render's first call.
  EvaluateDocument(doc);
  BaseContainer settings = rd->GetData();
  if (options.width) SetResolution(settings, HOST_RENDER_WIDTH, *options.width);
  if (options.height) SetResolution(settings, HOST_RENDER_HEIGHT, *options.height);
  Int32 width = 0;
  Int32 height = 0;
  if (!ReadResolution(settings, HOST_RENDER_WIDTH, "width", width, error) ||
      !ReadResolution(settings, HOST_RENDER_HEIGHT, "height", height, error)) {
    return false;
  }
  if (width < 1 || height < 1) {
    error = "render: the image size " + std::to_string(width) + " x " + std::to_string(height) +
            " is not at least 1 x 1";
    return false;
  }
  if (const std::string problem = ImageSizeProblem(width, height); !problem.empty()) {
    error = "render: the image size " + problem;
    return false;
  }
  if (doc->GetFps() < 1) {
    error = "render: the document's frame rate " + std::to_string(doc->GetFps()) + " is not at least 1";
    return false;
  }
  const Int32 first = options.firstFrame.value_or(doc->GetMinTime().GetFrame(doc->GetFps()));
  const Int32 last = options.lastFrame.value_or(first);
  if (last < first) {
    error = "render: the last frame " + std::to_string(last) + " comes before the first frame " +
            std::to_string(first);
    return false;
  }
  if (BaseDraw* view = doc->GetActiveBaseDraw()) view->SetRenderRegionMode(options.viewQuery);

  // A sky image that cannot be read fails the render before any video post runs.
  try {
    SceneTracer tracer;
    if (!tracer.Update(doc, error)) return false;
    Session session(doc, rd, options, std::move(settings), width, height);
    return session.Run(first, last, tracer, result, error);
  } catch (const std::bad_alloc&) {
    error = "render: out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " render";
    return false;
  }
}

}  // namespace host
