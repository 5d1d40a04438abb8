// The viewport: evaluates a document, lets its tags draw into the view and rasterises the
// scene with the recorded drawing calls over it (cairo, with a depth buffer for the calls
// that draw with depth).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "host.h"
#include "image_io.h"
#include "tracer.h"

namespace host {
namespace {

// Camera-space depth of the near plane; geometry closer than this is clipped or dropped.
constexpr Float kNear = 0.1;
constexpr Float kDefaultFocus = 36.0;
constexpr Float kDefaultAperture = 36.0;
// Where the editor camera's eye goes, relative to its target, when no eye is given.
const Vector kEditorOffset(-150.0, 120.0, -220.0);
// Colour of pixels where the tracer finds nothing.
const Vector kEmptyView(0.24, 0.24, 0.26);

// A look-at frame: +Z from eye towards target, +Y as near to world up as it can be.
Matrix LookAt(const Vector& eye, const Vector& target) {
  // When eye and target coincide the direction is zero, and +Z is used instead.
  Vector z = (target - eye).GetNormalized();
  if (z.IsZero()) z = Vector(0, 0, 1);
  Vector up(0, 1, 0);
  // Looking almost straight up or down, world up is parallel to z and the cross product would
  // vanish, so +Z serves as up.
  if (std::fabs(Dot(up, z)) > 0.999999) up = Vector(0, 0, 1);
  const Vector x = Cross(up, z).GetNormalized();
  return Matrix(eye, x, Cross(z, x), z);
}

// Depth-first: an object comes before its children, and its children before its next sibling.
BaseObject* FirstCamera(BaseObject* op) {
  for (; op; op = op->GetNext()) {
    if (op->GetType() == Ocamera) return op;
    if (BaseObject* below = FirstCamera(op->GetDown())) return below;
  }
  return nullptr;
}

// Visits objects in the same order as FirstCamera and calls Draw on each tag whose node data is
// TagData; other tags are skipped.
void DrawTags(BaseDocument* doc, BaseObject* op, BaseDraw* bd, BaseDrawHelp& bh) {
  for (; op; op = op->GetNext()) {
    for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) {
      if (auto data = dynamic_cast<TagData*>(tag->GetNodeData())) data->Draw(tag, op, bd, &bh);
    }
    DrawTags(doc, op->GetDown(), bd, bh);
  }
}

// The view's pinhole: camera space has +Z forward; a pixel's centre is at x + 0.5.
struct ViewCamera {
  // m is the camera's world matrix; inverse maps world points into camera space.
  Matrix m;
  Matrix inverse;
  Float scale = 1.0;
  Float cx = 0.0;
  Float cy = 0.0;

  Vector Local(const Vector& world) const { return inverse * world; }
  // Perspective divide, with y flipped because screen y grows downward; z is kept for depth. With
  // scale 200 and cx 100, local (1, 0, 2) lands at x 200.
  Vector Screen(const Vector& local) const {
    return {cx + local.x / local.z * scale, cy - local.y / local.z * scale, local.z};
  }
  // The camera-space ray through a pixel centre, with z = 1.
  Vector Ray(Int32 x, Int32 y) const { return {(x + 0.5 - cx) / scale, -(y + 0.5 - cy) / scale, 1.0}; }
};

struct Vertex {
  Vector local;  // camera space
  Vector color;
};

// Points at infinity or NaN would put cairo into its error state for the rest of the view.
bool Finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Linear interpolation of position and colour; t 0 gives a.
Vertex Mix(const Vertex& a, const Vertex& b, Float t) {
  return {a.local + (b.local - a.local) * t, a.color + (b.color - a.color) * t};
}

// The part of a polygon in front of the near plane.
std::vector<Vertex> ClipNear(const std::vector<Vertex>& poly) {
  std::vector<Vertex> out;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Vertex& a = poly[i];
    const Vertex& b = poly[(i + 1) % poly.size()];
    const bool ina = a.local.z >= kNear, inb = b.local.z >= kNear;
    if (ina) out.push_back(a);
    // With a.z = -1, b.z = 1.1 and kNear 0.1, t = 1.1 / 2.1. The denominator is nonzero because
    // the two ends lie on opposite sides.
    if (ina != inb) out.push_back(Mix(a, b, (kNear - a.local.z) / (b.local.z - a.local.z)));
  }
  return out;
}

// A raster and its context; creation failures surface through Ready rather than as exceptions.
struct CairoSurface {
  explicit CairoSurface(Int32 w, Int32 h)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy),
        cr(cairo_create(surface.get()), cairo_destroy) {}
  bool Ready() const { return cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS; }
  // Rows are addressed by stride. Callers flush before touching data and mark it dirty afterwards.
  uint32_t* Row(Int32 y) const {
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface.get()) +
                                       size_t(y) * size_t(cairo_image_surface_get_stride(surface.get())));
  }
  // surface is declared before cr, so the constructor's cairo_create sees the made surface, and cr
  // is destroyed first.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr;
};

// A premultiplied ARGB32 word: (1, 0, 0) at alpha 0.5 gives 0x80800000.
uint32_t Pack(const Vector& c, Float alpha) {
  auto byte = [](Float v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  const Float a = std::clamp(alpha, 0.0, 1.0);
  return byte(a) << 24 | byte(c.x * a) << 16 | byte(c.y * a) << 8 | byte(c.z * a);
}

// Premultiplied src over dst.
uint32_t Over(uint32_t src, uint32_t dst) {
  // Each byte, alpha included, becomes s + d·(255 − srcAlpha)/255, rounded. 0x80800000 over
  // 0xffffffff gives 0xffff7f7f.
  const uint32_t inverse = 255 - (src >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t s = (src >> shift) & 255, d = (dst >> shift) & 255;
    out |= std::min<uint32_t>(255, s + (d * inverse + 127) / 255) << shift;
  }
  return out;
}

// Background fills the image and the depth buffer from the tracer, Draw then layers calls in
// order, and Pixels reads out the result. Depth starts at infinity for every pixel.
class Rasteriser {
 public:
  Rasteriser(const ViewCamera& camera, Int32 width, Int32 height)
      : camera_(camera), width_(width), height_(height), image_(width, height), scratch_(width, height),
        depth_(size_t(width) * size_t(height), std::numeric_limits<Float>::infinity()) {}

  // False when cairo could not make the surfaces.
  bool Ready() const { return image_.Ready() && scratch_.Ready(); }

  // Each pixel's centre ray is traced from the camera origin. Stored depth is the traced distance
  // divided by the length of the z = 1 ray, and it is compared with the camera-space z that
  // depthAt returns.
  void Background(const SceneTracer& tracer) {
    for (Int32 y = 0; y < height_; ++y) {
      uint32_t* row = image_.Row(y);
      for (Int32 x = 0; x < width_; ++x) {
        const Vector ray = camera_.Ray(x, y);
        Float distance = 0.0;
        const Rgba c = tracer.Trace(camera_.m.off, camera_.m.sqmat * ray, distance);
        depth_[size_t(y) * size_t(width_) + size_t(x)] = distance / ray.GetLength();
        // Every background pixel is opaque; misses take kEmptyView.
        row[x] = c[3] > 0.0f ? Pack(Vector(c[0], c[1], c[2]), 1.0) : Pack(kEmptyView, 1.0);
      }
    }
    cairo_surface_mark_dirty(image_.surface.get());
  }

  // Points go through the full state matrix, normals only through its 3 × 3 part, so translation
  // does not move them. Unknown kinds are ignored.
  void Draw(const DrawCall& call) {
    const DrawState& s = call.state;
    switch (call.kind) {
      case DrawCallKind::DrawLine: Line(s, s.matrix * call.points[0], s.matrix * call.points[1], s.pen); break;
      case DrawCallKind::DrawPoly: {
        std::vector<Vector> world, normals;
        for (size_t i = 0; i < call.points.size(); ++i) {
          world.push_back(s.matrix * call.points[i]);
          normals.push_back(s.matrix.sqmat * call.normals[i]);
        }
        Polygon(s, world, call.colors, normals);
        break;
      }
      case DrawCallKind::DrawBox: Box(call); break;
      // points[0] is the centre and points[1] the size.
      case DrawCallKind::DrawSphere: Sphere(s, s.matrix * call.points[0], call.points[1], call.colors[0]); break;
      default: break;
    }
  }

  // Undoes the premultiplication per byte: 0x80400000 gives red 64/128 = 0.5 and alpha 128/255.
  FloatPixels Pixels() const {
    cairo_surface_flush(image_.surface.get());
    FloatPixels rgba(size_t(width_) * size_t(height_) * 4);
    for (Int32 y = 0; y < height_; ++y) {
      const uint32_t* row = image_.Row(y);
      for (Int32 x = 0; x < width_; ++x) {
        const uint32_t p = row[x];
        const Float a = Float(p >> 24);
        Float32* out = &rgba[(size_t(y) * size_t(width_) + size_t(x)) * 4];
        for (int c = 0; c < 3; ++c) out[c] = a > 0 ? Float32(Float((p >> (16 - 8 * c)) & 255) / a) : 0.0f;
        out[3] = Float32(a / 255.0);
      }
    }
    return rgba;
  }

 private:
  // Transparency 0 is opaque and 255 invisible, with its sign ignored: 51 gives 0.8.
  static Float Opacity(const DrawState& s) { return std::clamp(1.0 - std::abs(Float(s.transparency)) / 255.0, 0.0, 1.0); }

  // Lighter where a surface faces the camera; a zero normal stays as given.
  Vector Shade(const Vector& color, const Vector& point, const Vector& normal) const {
    const Vector n = normal.GetNormalized();
    if (n.IsZero()) return color;
    const Vector toEye = (camera_.m.off - point).GetNormalized();
    return color * (0.45 + 0.55 * std::fabs(Dot(n, toEye)));
  }

  void Line(const DrawState& s, const Vector& a, const Vector& b, const Vector& color) {
    // Non-finite ends are dropped here; both ends behind the near plane draw nothing, and one
    // behind is slid along the line to z = kNear.
    if (!Finite(a) || !Finite(b)) return;
    Vector la = camera_.Local(a), lb = camera_.Local(b);
    if (la.z < kNear && lb.z < kNear) return;
    if (la.z < kNear) la = la + (lb - la) * ((kNear - la.z) / (lb.z - la.z));
    if (lb.z < kNear) lb = lb + (la - lb) * ((kNear - lb.z) / (la.z - lb.z));
    const Vector sa = camera_.Screen(la), sb = camera_.Screen(lb);
    const Float width = s.lineWidth > 0.0 ? s.lineWidth : 1.0;
    Paint(s, [&](cairo_t* cr) {
      cairo_set_line_width(cr, width);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_source_rgba(cr, color.x, color.y, color.z, Opacity(s));
      cairo_move_to(cr, sa.x, sa.y);
      cairo_line_to(cr, sb.x, sb.y);
      cairo_stroke(cr);
    }, Bounds({sa, sb}, width), [&](Int32 x, Int32 y) {
      const Vector d = sb - sa;
      const Vector p(x + 0.5 - sa.x, y + 0.5 - sa.y, 0.0);
      const Float len2 = d.x * d.x + d.y * d.y;
      const Float t = len2 > 0.0 ? std::clamp((p.x * d.x + p.y * d.y) / len2, 0.0, 1.0) : 0.0;
      return 1.0 / (1.0 / sa.z + (1.0 / sb.z - 1.0 / sa.z) * t);
    });
  }

  void Polygon(const DrawState& s, const std::vector<Vector>& world, const std::vector<Vector>& colors,
               const std::vector<Vector>& normals) {
    // Vertices are shaded in world space, then moved to camera space and clipped; fewer than three
    // left draws nothing.
    if (!std::all_of(world.begin(), world.end(), Finite)) return;
    std::vector<Vertex> poly;
    for (size_t i = 0; i < world.size(); ++i)
      poly.push_back({camera_.Local(world[i]), Shade(colors[i], world[i], normals[i])});
    poly = ClipNear(poly);
    if (poly.size() < 3) return;
    std::vector<Vector> screen;
    Vector plane;
    for (size_t i = 0; i < poly.size(); ++i) {
      screen.push_back(camera_.Screen(poly[i].local));
      const Vector& a = poly[i].local;
      const Vector& b = poly[(i + 1) % poly.size()].local;
      // Accumulates the plane normal from the edges. planeOffset then holds plane · p for every
      // point p on the plane.
      plane += Vector((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    const Float planeOffset = Dot(plane, poly[0].local);
    const Float nearest = std::min_element(poly.begin(), poly.end(), [](const Vertex& a, const Vertex& b) {
                            return a.local.z < b.local.z;
                          })->local.z;
    const Float alpha = Opacity(s);
    Paint(s, [&](cairo_t* cr) {
      cairo_move_to(cr, screen[0].x, screen[0].y);
      for (size_t i = 1; i < screen.size(); ++i) cairo_line_to(cr, screen[i].x, screen[i].y);
      cairo_close_path(cr);
      std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> mesh(cairo_pattern_create_mesh(),
                                                                            cairo_pattern_destroy);
      // A mesh patch has four corners, so a triangle reuses its last vertex's colour for the
      // fourth. Five or more vertices fill flat with the mean colour.
      if (poly.size() <= 4) {
        cairo_mesh_pattern_begin_patch(mesh.get());
        cairo_mesh_pattern_move_to(mesh.get(), screen[0].x, screen[0].y);
        for (size_t i = 1; i < screen.size(); ++i) cairo_mesh_pattern_line_to(mesh.get(), screen[i].x, screen[i].y);
        for (size_t i = 0; i < 4; ++i) {
          const Vector& c = poly[std::min(i, poly.size() - 1)].color;
          cairo_mesh_pattern_set_corner_color_rgba(mesh.get(), unsigned(i), c.x, c.y, c.z, alpha);
        }
        cairo_mesh_pattern_end_patch(mesh.get());
        cairo_set_source(cr, mesh.get());
      } else {
        Vector mean;
        for (const Vertex& v : poly) mean += v.color / Float(poly.size());
        cairo_set_source_rgba(cr, mean.x, mean.y, mean.z, alpha);
      }
      cairo_fill(cr);
    }, Bounds(screen, 1.0), [&](Int32 x, Int32 y) {
      const Vector ray = camera_.Ray(x, y);
      const Float facing = Dot(plane, ray);
      // The ray hits the plane where z = offset / (plane · ray), since the ray's z is 1. The
      // result is floored at the nearest vertex, and an edge-on plane falls back to it.
      return std::fabs(facing) > 1e-12 ? std::max(planeOffset / facing, nearest) : nearest;
    });
  }

  // A cube of half-size call.size in call.matrix, placed by the state matrix. Bits 1, 2 and 4 of a
  // corner index pick +h on x, y and z.
  void Box(const DrawCall& call) {
    const DrawState& s = call.state;
    const Matrix m = s.matrix * call.matrix;
    const Float h = call.size;
    auto corner = [&](int i) { return m * Vector(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h); };
    if (call.wire) {
      // Each corner links to the corners that add one missing bit, giving every one of the 12
      // edges exactly once.
      for (int i = 0; i < 8; ++i)
        for (int bit : {1, 2, 4})
          if (!(i & bit)) Line(s, corner(i), corner(i | bit), call.colors[0]);
      return;
    }
    // Each face lists its four corners in order around it.
    static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& face : kFaces) {
      std::vector<Vector> world;
      for (int i : face) world.push_back(corner(i));
      // The winding does not matter, because Shade uses the absolute facing.
      const Vector normal = Cross(world[1] - world[0], world[3] - world[0]);
      Polygon(s, world, std::vector<Vector>(4, call.colors[0]), std::vector<Vector>(4, normal));
    }
  }

  void Sphere(const DrawState& s, const Vector& centre, const Vector& size, const Vector& color) {
    const Vector local = camera_.Local(centre);
    if (!Finite(local)) return;
    // The radius is the largest size axis, scaled by the length of the matching matrix axis.
    const Float radius = std::max({std::fabs(size.x) * s.matrix.sqmat.v1.GetLength(),
                                   std::fabs(size.y) * s.matrix.sqmat.v2.GetLength(),
                                   std::fabs(size.z) * s.matrix.sqmat.v3.GetLength()});
    // The whole sphere must lie in front of the near plane; the negated comparison also rejects
    // NaN.
    if (!(local.z - radius >= kNear) || !std::isfinite(radius)) return;
    const Vector c = camera_.Screen(local);
    const Float r = std::max(radius * camera_.scale / local.z, 1.0);
    Paint(s, [&](cairo_t* cr) {
      cairo_arc(cr, c.x, c.y, r, 0.0, 2.0 * PI);
      cairo_set_source_rgba(cr, color.x, color.y, color.z, Opacity(s));
      cairo_fill(cr);
    }, Bounds({c}, r), [&](Int32, Int32) { return local.z - radius; });
  }

  struct Box2 {
    // Half-open bounds.
    Int32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels x0..x1-1, y0..y1-1
  };
  // The points' box is widened by margin plus one pixel and clamped to the image, so geometry
  // wholly off-screen gives an empty box. With x 10.2..20.7 and margin 1, this gives x0 8 and x1
  // 23.
  Box2 Bounds(const std::vector<Vector>& points, Float margin) const {
    Float lx = std::numeric_limits<Float>::infinity(), ly = lx, hx = -lx, hy = -lx;
    for (const Vector& p : points) {
      lx = std::min(lx, p.x), hx = std::max(hx, p.x);
      ly = std::min(ly, p.y), hy = std::max(hy, p.y);
    }
    auto clampX = [&](Float v) { return ClampToInt32(std::clamp(v, 0.0, Float(width_))); };
    auto clampY = [&](Float v) { return ClampToInt32(std::clamp(v, 0.0, Float(height_))); };
    return {clampX(std::floor(lx - margin - 1)), clampY(std::floor(ly - margin - 1)), clampX(std::ceil(hx + margin + 1)),
            clampY(std::ceil(hy + margin + 1))};
  }

  // Draws straight onto the image without depth; with depth into the scratch surface, whose
  // pixels then reach the image only where they lie in front of what is there.
  template <class DrawFn, class DepthFn>
  void Paint(const DrawState& s, DrawFn draw, Box2 box, DepthFn depthAt) {
    // An empty box draws nothing, even without depth.
    if (box.x1 <= box.x0 || box.y1 <= box.y0) return;
    if (!s.depth) {
      draw(image_.cr.get());
      return;
    }
    // The scratch box is cleared so that only this call's coverage is tested; flush and mark_dirty
    // bracket the direct writes.
    cairo_surface_flush(scratch_.surface.get());
    for (Int32 y = box.y0; y < box.y1; ++y) std::fill(scratch_.Row(y) + box.x0, scratch_.Row(y) + box.x1, 0u);
    cairo_surface_mark_dirty(scratch_.surface.get());
    draw(scratch_.cr.get());
    cairo_surface_flush(scratch_.surface.get());
    cairo_surface_flush(image_.surface.get());
    for (Int32 y = box.y0; y < box.y1; ++y) {
      const uint32_t* src = scratch_.Row(y);
      uint32_t* dst = image_.Row(y);
      for (Int32 x = box.x0; x < box.x1; ++x) {
        // Skips pixels the call did not touch.
        if (!(src[x] >> 24)) continue;
        Float& stored = depth_[size_t(y) * size_t(width_) + size_t(x)];
        const Float z = depthAt(x, y);
        // The small tolerance lets equal depths pass; NaN fails.
        if (!(z <= stored * (1.0 + 1e-9))) continue;
        dst[x] = Over(src[x], dst[x]);
        // Only pixels at least half opaque write depth, so faint edges and transparent calls do
        // not hide later geometry behind them.
        if ((src[x] >> 24) >= 128) stored = z;
      }
    }
    cairo_surface_mark_dirty(image_.surface.get());
  }

  const ViewCamera& camera_;
  Int32 width_;
  Int32 height_;
  CairoSurface image_;
  CairoSurface scratch_;
  std::vector<Float> depth_;
};

ViewCamera CameraOf(const BaseObject* camera, Int32 width, Int32 height) {
  ViewCamera view;
  view.m = camera->GetMg();
  // A matrix that cannot be inverted falls back to the identity.
  if (!InvertMatrix(view.m, view.inverse)) view.inverse = Matrix();
  Float focus = camera->GetDataInstance()->GetFloat(CAMERA_FOCUS, kDefaultFocus);
  Float aperture = camera->GetDataInstance()->GetFloat(CAMERA_APERTURE, kDefaultAperture);
  // Non-positive or NaN values revert to the defaults.
  if (!(focus > 0.0)) focus = kDefaultFocus;
  if (!(aperture > 0.0)) aperture = kDefaultAperture;
  view.cx = width * 0.5;
  view.cy = height * 0.5;
  // Pixels per unit at z = 1: width 200 with focus 36 and aperture 36 gives 200, so x/z spans -0.5
  // to 0.5 across the view.
  view.scale = view.cx * focus / (aperture * 0.5);
  return view;
}

}  // namespace

// Checks the view and its size, aims the editor camera, records the tags' drawing, traces the
// background and rasterises the calls over it. Returns false with a message on any failure.
bool DrawView(BaseDocument* doc, const ViewOptions& options, ViewImage& image, std::string& error) {
  BaseDraw* bd = doc ? doc->GetActiveBaseDraw() : nullptr;
  if (!bd) {
    error = "draw: the document has no view";
    return false;
  }
  if (options.width > kMaxViewSide || options.height > kMaxViewSide) {
    error = "draw: the rasteriser cannot make a " + std::to_string(options.width) + " x " +
            std::to_string(options.height) + " view (at most " + std::to_string(kMaxViewSide) + " pixels per side)";
    return false;
  }
  // Runs after the per-side check and also rejects sizes below 1.
  if (Int64(options.width) * options.height > kMaxImagePixels || options.width < 1 || options.height < 1) {
    error = "draw: a " + std::to_string(options.width) + " x " + std::to_string(options.height) +
            " view is larger than the host draws";
    return false;
  }
  BaseObject* linked = bd->HasCameraLink() ? bd->GetSceneCamera(doc) : nullptr;
  // Looks through the linked scene camera only when asked for and when one exists; otherwise
  // through the editor camera.
  BaseObject* look = options.sceneCamera && linked ? linked : bd->GetEditorCamera();
  if (look == bd->GetEditorCamera()) {
    const BaseObject* render = linked ? linked : FirstCamera(doc->GetFirstObject());
    // The target falls back to the linked or first camera's position, then to the origin.
    const Vector target = options.target ? *options.target : render ? render->GetMg().off : Vector();
    const Vector eye = options.eye ? *options.eye : target + kEditorOffset;
    look->SetMg(LookAt(eye, target));
  }
  // The view looks through its own camera while it draws, and keeps its link afterwards.
  if (!options.sceneCamera) bd->SetSceneCamera(nullptr);
  EvaluateDocument(doc);
  BeginDrawing(bd, DRAWPASS::OBJECT);
  BaseDrawHelp bh(bd, doc);
  DrawTags(doc, doc->GetFirstObject(), bd, bh);
  // The calls come from the recording made during DrawTags.
  image.calls = TakeDrawRecording(bd);
  if (!options.sceneCamera) bd->SetSceneCamera(linked);

  SceneTracer tracer;
  if (!tracer.Update(doc, error)) return false;
  const ViewCamera camera = CameraOf(look, options.width, options.height);
  const std::string size = std::to_string(options.width) + " x " + std::to_string(options.height);
  // Allocation failures in the vectors land in the catch; cairo failures are reported through
  // Ready.
  try {
    Rasteriser raster(camera, options.width, options.height);
    if (!raster.Ready()) {
      error = "draw: the rasteriser cannot make a " + size + " view";
      return false;
    }
    raster.Background(tracer);
    for (const DrawCall& call : image.calls) raster.Draw(call);
    image.rgba = raster.Pixels();
  } catch (const std::bad_alloc&) {
    error = "draw: not enough memory for a " + size + " view";
    return false;
  }
  // Width and height are set only on success.
  image.width = options.width;
  image.height = options.height;
  return true;
}

}  // namespace host
