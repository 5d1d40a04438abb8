// The host's shaders: a flat colour, a vertical gradient, an image file and one that always
// fails to prepare. InitRender takes a snapshot of the parameters (and the image), so Sample
// reads nothing that can change and may run on every render thread at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "document_file.h"
#include "host.h"
#include "image_io.h"
#include "node_access.h"

// Only the fields for the shader's own type are filled in by InitRender; the rest keep their
// defaults.
struct ShaderImage {
  Vector color;
  Vector top;
  Vector bottom;
  host::Image image;
};

namespace {

int Wrap(long i, int n) {
  // The % of a negative index is negative or zero, so n is added back: Wrap(-1, 4) gives 3 and
  // Wrap(4, 4) gives 0.
  const long m = i % n;
  return static_cast<int>(m < 0 ? m + n : m);
}

Vector Pixel(const std::uint8_t* p) {
  return Vector(host::kByteToFloat[p[0]], host::kByteToFloat[p[1]], host::kByteToFloat[p[2]]);
}
Vector Pixel(const float* p) { return Vector(p[0], p[1], p[2]); }

template <typename T>
Vector Blend(const T* pixels, size_t width, int x0, int x1, int y0, int y1, Float tx, Float ty) {
  auto at = [pixels, width](int px, int py) {
    // Pixels hold four channels, so the tap starts at (row * width + column) * 4; only the first
    // three are read.
    return Pixel(pixels + (static_cast<size_t>(py) * width + static_cast<size_t>(px)) * 4);
  };
  const Vector top = at(x0, y0) * (1.0 - tx) + at(x1, y0) * tx;
  const Vector bottom = at(x0, y1) * (1.0 - tx) + at(x1, y1) * tx;
  return top * (1.0 - ty) + bottom * ty;
}

// Bilinear lookup with pixel centres at (i + 0.5) / size, wrapping in both directions. Each
// tap is converted as it is read.
Vector SampleImage(const host::Image& img, Float u, Float v) {
  if (!img.IsValid() || !std::isfinite(u) || !std::isfinite(v)) return Vector();
  // Subtracting the floor keeps only the fraction of u, so any u maps into one image width; the
  // -0.5 puts pixel centres on whole numbers.
  const Float x = (u - std::floor(u)) * img.width - 0.5;
  const Float y = (v - std::floor(v)) * img.height - 0.5;
  const Float fx = std::floor(x);
  const Float fy = std::floor(y);
  const Float tx = x - fx;
  const Float ty = y - fy;
  // With u = 0 and width 4, x is -0.5, fx is -1 and tx is 0.5, so x0 wraps to column 3 and x1 is
  // column 0, blending the last and first columns equally.
  const int x0 = Wrap(static_cast<long>(fx), img.width);
  const int x1 = Wrap(static_cast<long>(fx) + 1, img.width);
  const int y0 = Wrap(static_cast<long>(fy), img.height);
  const int y1 = Wrap(static_cast<long>(fy) + 1, img.height);
  const auto width = static_cast<size_t>(img.width);
  return img.IsBytes() ? Blend(img.rgba8.data(), width, x0, x1, y0, y1, tx, ty)
                       : Blend(img.rgbaF.data(), width, x0, x1, y0, y1, tx, ty);
}

}  // namespace

BaseShader::BaseShader(Int32 type) : BaseList2D(type) {}

BaseShader::~BaseShader() = default;

// Only the four host shader types can be made; any other type gives nullptr.
BaseShader* BaseShader::Alloc(Int32 type) {
  switch (type) {
    case host::Xcolor:
    case host::Xgradient:
    case host::Xbitmap:
    case host::Xfail:
      return NodeAccess::New<BaseShader>(type);
    default:
      return nullptr;
  }
}

void BaseShader::Free(BaseShader*& sh) {
  // Frees through a base pointer and then clears the caller's pointer, so it cannot be used again.
  BaseList2D* p = sh;
  BaseList2D::Free(p);
  sh = nullptr;
}

INITRENDERRESULT BaseShader::InitRender(const InitRenderStruct& irs) {
  const BaseContainer& bc = *GetDataInstance();
  // The snapshot is filled completely before it is published at the end, so a failed read leaves
  // image_ and prepared_ as they were.
  auto state = std::make_shared<ShaderImage>();
  switch (GetType()) {
    case host::Xcolor:
      state->color = bc.GetVector(host::SHADER_COLOR, Vector(1.0));
      break;
    case host::Xgradient:
      state->top = bc.GetVector(host::GRADIENT_TOP, Vector(1.0));
      state->bottom = bc.GetVector(host::GRADIENT_BOTTOM, Vector(0.0));
      break;
    case host::Xbitmap: {
      std::string error;
      const std::string path = host::ResolveDocumentFile(bc.GetFilename(host::SHADER_FILE), irs.doc);
      // An unresolved path or an unreadable file both report a missing asset.
      if (path.empty() || !host::ReadImage(path, state->image, error)) return INITRENDERRESULT::ASSETMISSING;
      break;
    }
    default:
      // Xfail, and any other type, fails here without touching the prepared state.
      return INITRENDERRESULT::UNKNOWNERROR;
  }
  image_ = std::move(state);
  ++prepared_;
  return INITRENDERRESULT::OK;
}

void BaseShader::FreeRender() {
  // The counter pairs each successful InitRender with one FreeRender; only the last release drops
  // the snapshot, and calls at zero do nothing.
  if (prepared_ > 0 && --prepared_ == 0) image_.reset();
}

Vector BaseShader::Sample(ChannelData* cd) {
  const ShaderImage* s = image_.get();
  // Without a prepared snapshot or channel data the result is black.
  if (!s || !cd) return Vector();
  switch (GetType()) {
    case host::Xcolor:
      return s->color;
    case host::Xgradient: {
      // A y of 0.25 gives a quarter of the way from top to bottom; values outside 0 to 1 stick to
      // the ends.
      const Float v = std::clamp(cd->p.y, 0.0, 1.0);
      return s->top + (s->bottom - s->top) * v;
    }
    case host::Xbitmap:
      return SampleImage(s->image, cd->p.x, cd->p.y);
    default:
      return Vector();
  }
}
