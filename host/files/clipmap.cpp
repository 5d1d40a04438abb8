// GeClipMap on cairo: an ARGB32 image surface, text in the DejaVu faces that fontconfig finds.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "c4d.h"

namespace {

// Entries of a font description.
constexpr Int32 kFontFamily = 1;
constexpr Int32 kFontFile = 2;

struct DefaultFont {
  std::string family;
  std::string file;  // empty when fontconfig has no face of that family
};

// The face fontconfig gives for family, when it really is that family: no look-alike
// substitute, so text has the same shape wherever it is drawn.
DefaultFont FindFace(const char* family) {
  DefaultFont found{family, {}};
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return found;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (pattern) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* matchedFamily = nullptr;
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
          FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
          std::string(reinterpret_cast<const char*>(matchedFamily)) == family) {
        found.file = reinterpret_cast<const char*>(file);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return found;
}

const DefaultFont& DefaultFontOf(GE_FONT_DEFAULT kind) {
  static const std::array<DefaultFont, 2> fonts{FindFace("DejaVu Sans"), FindFace("DejaVu Sans Mono")};
  return fonts[kind == GE_FONT_DEFAULT::MONOSPACED ? 1 : 0];
}

// Outlines without hinting, so that sizes and shapes do not depend on the machine's settings.
void SetPlainFontOptions(cairo_t* cr) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

// Font sizes up to the canvas's longer side: a glyph's raster costs its size squared, and one
// larger than the canvas could not be shown whole anyway. NaN and infinities are refused too.
bool DrawableSize(cairo_surface_t* surface, Float size) {
  const Float longest = std::max(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
  return std::isfinite(size) && size <= longest;
}

// The face a font description names, at size pixels (0 keeps the size).
bool ApplyFont(cairo_t* cr, const BaseContainer& font, Float size) {
  const std::string file = font.GetFilename(kFontFile).GetStdString();
  if (file.empty()) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
  FcPatternAddInteger(pattern, FC_INDEX, 0);
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
  FcPatternDestroy(pattern);
  const bool ok = cairo_font_face_status(face) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_set_font_face(cr, face);
    if (size > 0.0) cairo_set_font_size(cr, size);
  }
  cairo_font_face_destroy(face);
  return ok;
}

}  // namespace

struct GeClipMap::Canvas {
  Canvas(cairo_surface_t* s, cairo_t* c) : surface(s), cr(c) {}
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_surface_t* surface;
  cairo_t* cr;
  std::unique_ptr<BaseBitmap> bitmap;
  bool fresh = false;  // the bitmap shows the surface

  void UpdateBitmap() {
    cairo_surface_flush(surface);
    const Int32 width = cairo_image_surface_get_width(surface);
    const Int32 height = cairo_image_surface_get_height(surface);
    if (!bitmap) bitmap.reset(BaseBitmap::Alloc());
    // The canvas is 8 bits per sample, and so is its bitmap.
    UChar* pixels = bitmap && bitmap->InitBytes(width, height) == IMAGERESULT::OK ? bitmap->GetBytePixels() : nullptr;
    if (!pixels && width > 0 && height > 0) {
      bitmap.reset();
      return;
    }
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The surface holds only what was drawn, premultiplied, over nothing: over the canvas's
    // opaque black that is the premultiplied colour itself, opaque. Rows apart on the host's
    // threads: a canvas may be as large as the frame.
    ParallelFor(0, height, [&](Int32 y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      UChar* out = pixels + static_cast<size_t>(y) * width * 4;
      for (Int32 x = 0; x < width; ++x, out += 4) {
        const std::uint32_t p = row[x];
        out[0] = static_cast<UChar>(p >> 16);
        out[1] = static_cast<UChar>(p >> 8);
        out[2] = static_cast<UChar>(p);
        out[3] = 255;
      }
    });
    fresh = true;
  }
};

GeClipMap::GeClipMap() = default;
GeClipMap::~GeClipMap() = default;

GeClipMap* GeClipMap::Alloc() { return new (std::nothrow) GeClipMap(); }

void GeClipMap::Free(GeClipMap*& map) {
  delete map;
  map = nullptr;
}

IMAGERESULT GeClipMap::Init(Int32 width, Int32 height, Int32 bits) {
  canvas_.reset();
  if (bits != 32 || width < 1 || height < 1) return IMAGERESULT::WRONGTYPE;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return IMAGERESULT::OUTOFMEMORY;
  }
  cairo_t* cr = cairo_create(surface);
  canvas_ = std::make_unique<Canvas>(surface, cr);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    canvas_.reset();
    return IMAGERESULT::OUTOFMEMORY;
  }
  // The black is not painted: texts are drawn over a transparent surface, whose colour
  // channels then come out as over black (an over's colour does not depend on the alpha
  // under it), and the bitmap adds the opaque alpha. Marked drawn on, so that cairo does not
  // treat the first text as drawn onto nothing.
  cairo_surface_mark_dirty(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
  SetPlainFontOptions(cr);
  BaseContainer font;
  if (GetDefaultFont(GE_FONT_DEFAULT::SYSTEM, &font)) ApplyFont(cr, font, 12.0);
  return IMAGERESULT::OK;
}

void GeClipMap::BeginDraw() {}

void GeClipMap::EndDraw() {
  if (canvas_) canvas_->UpdateBitmap();
}

void GeClipMap::SetColor(Int32 r, Int32 g, Int32 b, Int32 a) {
  if (!canvas_) return;
  const auto unit = [](Int32 v) { return std::clamp(v, 0, 255) / 255.0; };
  cairo_set_source_rgba(canvas_->cr, unit(r), unit(g), unit(b), unit(a));
}

Bool GeClipMap::GetDefaultFont(GE_FONT_DEFAULT kind, BaseContainer* font) {
  const DefaultFont& face = DefaultFontOf(kind);
  if (!font || face.file.empty()) return false;
  *font = BaseContainer();
  font->SetString(kFontFamily, String(face.family));
  font->SetFilename(kFontFile, Filename(face.file));
  return true;
}

Bool GeClipMap::SetFont(const BaseContainer* font, Float size) {
  if (!canvas_ || !font || !DrawableSize(canvas_->surface, size)) return false;
  return ApplyFont(canvas_->cr, *font, size);
}

Int32 GeClipMap::GetTextHeight() const {
  if (!canvas_) return 0;
  cairo_font_extents_t extents;
  cairo_font_extents(canvas_->cr, &extents);
  return ClampToInt32(std::ceil(extents.height));
}

Int32 GeClipMap::GetTextWidth(const String& text) const {
  if (!canvas_) return 0;
  cairo_text_extents_t extents;
  cairo_text_extents(canvas_->cr, text.GetStdString().c_str(), &extents);
  return ClampToInt32(std::ceil(extents.x_advance));
}

void GeClipMap::TextAt(Int32 x, Int32 y, const String& text) {
  if (!canvas_) return;
  cairo_font_extents_t extents;
  cairo_font_extents(canvas_->cr, &extents);
  cairo_move_to(canvas_->cr, x, y + extents.ascent);
  cairo_show_text(canvas_->cr, text.GetStdString().c_str());
  canvas_->fresh = false;
}

BaseBitmap* GeClipMap::GetBitmap() {
  if (!canvas_) return nullptr;
  if (!canvas_->fresh) canvas_->UpdateBitmap();
  return canvas_->bitmap.get();
}
