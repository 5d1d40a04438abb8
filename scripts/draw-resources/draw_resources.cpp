// Draws the plug-in's icons, banners and XY pad maps into a resource directory.
// Usage: draw_resources <output-dir>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The font file is read at start-up; if it is missing, the Font constructor throws and main
// reports the error and returns 1 before any file is written.
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr double kPi = std::numbers::pi;

// Channels run from 0 to 1, the range cairo takes.
struct Colour {
  double r, g, b;
};

// Linear blend, where t = 0 gives a and t = 1 gives b. For example, Mix(tint, black, 0.45) keeps
// 55% of each channel, which darkens the tint.
Colour Mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void SetColour(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// DejaVu Sans Bold loaded from its file, so every machine draws the same glyphs.
class Font {
 public:
  // A constructor that throws never runs its destructor, so the face failure below must release
  // the library itself.
  Font() {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("cannot initialise FreeType");
    FT_Face face = nullptr;
    if (FT_New_Face(library_, kFontPath, 0, &face) != 0) {
      FT_Done_FreeType(library_);
      throw std::runtime_error(std::string("cannot load font ") + kFontPath);
    }
    face_ = cairo_ft_font_face_create_for_ft_face(face, 0);
    // cairo owns the FreeType face from here and releases it with the font face.
    static cairo_user_data_key_t key;
    cairo_font_face_set_user_data(face_, &key, face, [](void* f) { FT_Done_Face(static_cast<FT_Face>(f)); });
  }
  // The order matters. Destroying the font face and then resetting cairo's static caches drops
  // cairo's last references, so FT_Done_Face runs before FT_Done_FreeType.
  ~Font() {
    cairo_font_face_destroy(face_);
    cairo_debug_reset_static_data();
    FT_Done_FreeType(library_);
  }
  // A copy would destroy the same font face and FreeType library twice.
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  cairo_font_face_t* face() const { return face_; }

 private:
  FT_Library library_ = nullptr;
  cairo_font_face_t* face_ = nullptr;
};

// The surface is declared before the context, so it is built first and destroyed last, and the
// context never outlives its surface.
class Canvas {
 public:
  Canvas(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy),
        cr_(cairo_create(surface_.get()), cairo_destroy) {
    // cairo_create hands back a context in an error state, not null, when the surface failed (for
    // example with a bad size), so this one check covers both objects.
    if (cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("cannot create cairo surface");
  }
  cairo_t* cr() const { return cr_.get(); }
  cairo_surface_t* surface() const { return surface_.get(); }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr_;
};

// Straight-alpha RGBA8 pixels of a canvas (cairo keeps premultiplied ARGB words).
std::vector<std::uint8_t> StraightRgba(const Canvas& canvas) {
  // Pending drawing must reach memory before the raw pixels are read.
  cairo_surface_flush(canvas.surface());
  const unsigned char* data = cairo_image_surface_get_data(canvas.surface());
  const int stride = cairo_image_surface_get_stride(canvas.surface());
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t(canvas.width()) * canvas.height() * 4);
  for (int y = 0; y < canvas.height(); ++y) {
    // Rows are addressed by the stride, which can be wider than width × 4 bytes.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < canvas.width(); ++x) {
      // ARGB32 stores each pixel as a native 32-bit word: alpha in bits 24–31, red in 16–23, green
      // in 8–15 and blue in 0–7.
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      auto channel = [&](int shift) {
        const unsigned c = (p >> shift) & 0xff;
        // Undoes premultiplication with rounding. For c = 64 and a = 128, (16320 + 64) / 128 gives
        // 128. A fully transparent pixel gets 0 in every channel instead of dividing by zero.
        return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a));
      };
      rgba.insert(rgba.end(), {channel(16), channel(8), channel(0), static_cast<std::uint8_t>(a)});
    }
  }
  return rgba;
}

// Indexed pixels: at most 256 RGBA palette entries plus one index per pixel.
struct Indexed {
  // Four bytes per entry in R, G, B, A order, so the entry count is size / 4.
  std::vector<std::uint8_t> palette;
  // One palette index per pixel, row by row.
  std::vector<std::uint8_t> indices;
};

// Median cut over the distinct RGBA colours down to maxColours (at most 256).
// Each box is represented by its most frequent colour, so flat fills stay
// exact and only antialiased edge pixels move. Images that already have few
// enough colours come out exact.
Indexed Quantise(const std::vector<std::uint8_t>& rgba, std::size_t maxColours) {
  // One distinct packed colour and the number of pixels that use it.
  struct Entry {
    std::uint32_t colour;
    std::uint32_t count;
  };
  // Channel 0 is red and 3 is alpha, because the packing below puts red in the low byte.
  auto channel = [](std::uint32_t colour, int c) { return (colour >> (8 * c)) & 0xffu; };
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  std::vector<std::uint32_t> pixels(rgba.size() / 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Alpha is widened before the 24-bit shift because 255 shifted as an int would overflow. The
    // smaller shifts fit in an int.
    pixels[i] = rgba[4 * i] | (rgba[4 * i + 1] << 8) | (rgba[4 * i + 2] << 16) |
                (std::uint32_t(rgba[4 * i + 3]) << 24);
    ++counts[pixels[i]];
  }
  std::vector<Entry> entries;
  for (const auto& [colour, count] : counts) entries.push_back({colour, count});
  // The hash map iterates in no fixed order, so sorting by colour keeps the palette and indices
  // the same from run to run.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.colour < b.colour; });

  // A half-open range [begin, end) of entries. Together the boxes cover every entry exactly once.
  struct Box {
    std::size_t begin, end;
  };
  // Returns the largest per-channel spread inside the box and sets which to that channel. Because
  // ties use >=, a later channel wins, so a box with no spread reports channel 3.
  auto widest = [&](const Box& box, int& which) {
    std::uint32_t best = 0;
    for (int c = 0; c < 4; ++c) {
      const auto [lo, hi] = std::minmax_element(
          entries.begin() + box.begin, entries.begin() + box.end,
          [&](const Entry& a, const Entry& b) { return channel(a.colour, c) < channel(b.colour, c); });
      const std::uint32_t range = channel(hi->colour, c) - channel(lo->colour, c);
      if (range >= best) {
        best = range;
        which = c;
      }
    }
    return best;
  };
  std::vector<Box> boxes = {{0, entries.size()}};
  // Each round splits one box in two. Two distinct colours always differ in some channel, so the
  // loop only ends early once every box holds a single colour. That is why images with few enough
  // colours come out exact.
  while (boxes.size() < maxColours) {
    std::size_t pick = boxes.size();
    std::uint32_t pickRange = 0;
    int pickChannel = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      int c = 0;
      // A box with one colour cannot split. Among the rest, the widest spread wins, and the strict
      // > below keeps the first box on ties.
      const std::uint32_t range = boxes[i].end - boxes[i].begin > 1 ? widest(boxes[i], c) : 0;
      if (range > pickRange) {
        pick = i;
        pickRange = range;
        pickChannel = c;
      }
    }
    // pick keeps its out-of-range start value only when no box could be split.
    if (pick == boxes.size()) break;
    const Box box = boxes[pick];
    // Sorting the box by the chosen channel lets a single index split it along that channel.
    std::sort(entries.begin() + box.begin, entries.begin() + box.end, [&](const Entry& a, const Entry& b) {
      return channel(a.colour, pickChannel) < channel(b.colour, pickChannel);
    });
    std::uint64_t total = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) total += entries[i].count;
    std::uint64_t running = 0;
    std::size_t split = box.begin + 1;
    // Splits at the pixel-weighted median. With counts 5, 1, 1, 1 (total 8), the running count
    // reaches 5 and 2 × 5 ≥ 8 stops at split = begin + 1, giving {5} and {1, 1, 1}. Because the
    // loop never passes the last entry, both halves are non-empty.
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
      running += entries[i].count;
      split = i + 1;
      if (2 * running >= total) break;
    }
    // The lower half replaces the box in place and the upper half is appended.
    boxes[pick] = {box.begin, split};
    boxes.push_back({split, box.end});
  }

  Indexed out;
  std::unordered_map<std::uint32_t, std::uint8_t> lookup;
  // Box b becomes palette entry b. The box count never exceeds maxColours, so at up to 256 boxes
  // each index fits in a byte.
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    // max_element returns the first of equal counts, so among equally frequent colours the one
    // first in the box's last sort order becomes the representative.
    const auto top = std::max_element(entries.begin() + boxes[b].begin, entries.begin() + boxes[b].end,
                                      [](const Entry& x, const Entry& y) { return x.count < y.count; });
    for (int c = 0; c < 4; ++c) out.palette.push_back(static_cast<std::uint8_t>(channel(top->colour, c)));
    for (std::size_t i = boxes[b].begin; i < boxes[b].end; ++i)
      lookup[entries[i].colour] = static_cast<std::uint8_t>(b);
  }
  out.indices.reserve(pixels.size());
  // Every pixel colour was entered into lookup, because each distinct colour lies in exactly one
  // box.
  for (std::uint32_t p : pixels) out.indices.push_back(lookup[p]);
  return out;
}

void SavePng(const Canvas& canvas, const std::filesystem::path& path, std::size_t maxColours) {
  const Indexed indexed = Quantise(StraightRgba(canvas), maxColours);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(canvas.width());
  image.height = static_cast<png_uint_32>(canvas.height());
  // With a colour-map format, the buffer holds one index byte per pixel and the colour map holds
  // RGBA entries.
  image.format = PNG_FORMAT_RGBA_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(indexed.palette.size() / 4);
  // A row stride of 0 lets libpng assume tightly packed rows of width bytes, which matches
  // indices. The 0 before it is the convert_to_8bit flag.
  if (!png_image_write_to_file(&image, path.c_str(), 0, indexed.indices.data(), 0, indexed.palette.data())) {
    throw std::runtime_error("cannot write " + path.string() + ": " + image.message);
  }
}

void SaveTiff(const Canvas& canvas, const std::filesystem::path& path) {
  // The deleter closes the file on every exit path, thrown errors included.
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
  if (!tif) throw std::runtime_error("cannot create " + path.string());
  // Marks the fourth sample as unassociated (straight) alpha, which matches the unpremultiplied
  // pixels from StraightRgba.
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(canvas.width()));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(canvas.height()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // Deflate with the horizontal predictor compresses the differences between neighbouring pixels,
  // which suits flat fills.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // The whole image goes into one strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(canvas.height()));
  std::vector<std::uint8_t> rgba = StraightRgba(canvas);
  const std::size_t rowBytes = std::size_t(canvas.width()) * 4;
  for (int y = 0; y < canvas.height(); ++y) {
    // Scanlines are written top to bottom, in the order the writer expects.
    if (TIFFWriteScanline(t, rgba.data() + rowBytes * y, std::uint32_t(y), 0) < 0) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  // Flushing here lets a write error throw before the file is closed.
  if (!TIFFFlush(t)) throw std::runtime_error("cannot write " + path.string());
}

// Text centred on (cx, cy) by its ink extents.
void CentredText(cairo_t* cr, const Font& font, const std::string& text, double size, double cx, double cy) {
  cairo_set_font_face(cr, font.face());
  cairo_set_font_size(cr, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  // x_bearing and y_bearing are the offsets from the text origin to the ink's left and top edges.
  // Subtracting them with half the ink size puts the ink's centre on (cx, cy), whatever the
  // glyph's baseline.
  cairo_move_to(cr, cx - ext.width / 2 - ext.x_bearing, cy - ext.height / 2 - ext.y_bearing);
  cairo_show_text(cr, text.c_str());
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A new sub-path keeps the first arc from being joined to any earlier current point. The four
  // corner arcs run clockwise on screen, from the top-right corner, and cairo adds the straight
  // sides between them.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// Upper half of a sphere seen slightly from the front: an outline plus
// latitude ellipses and meridian arcs, centred on (cx, baseY), radius r.
void DomeGrid(cairo_t* cr, double cx, double baseY, double r, int parallels, int meridians) {
  // Vertical squash of each horizontal circle. 0.28 makes the grid look as if seen from slightly
  // above.
  const double tilt = 0.28;  // ellipse squash of horizontal circles
  cairo_save(cr);
  cairo_new_path(cr);
  // In cairo's y-down space, angles π to 2π form the upper half-disc. It is stroked as the outline
  // and then kept as the clip, so the grid lines end at the outline.
  cairo_arc(cr, cx, baseY, r, kPi, 2 * kPi);
  cairo_close_path(cr);
  cairo_stroke_preserve(cr);
  cairo_clip(cr);
  for (int i = 0; i < parallels; ++i) {
    // Latitude 0 is the base circle. The loop stops before the pole, where the circle would shrink
    // to a point.
    const double lat = (kPi / 2) * i / parallels;
    const double pr = r * std::cos(lat);
    cairo_save(cr);
    cairo_translate(cr, cx, baseY - r * std::sin(lat));
    // The scale applies only while the path is built. Restoring before the stroke keeps the pen
    // width uniform instead of squashing it with the ellipse.
    cairo_scale(cr, pr, pr * tilt);
    cairo_new_path(cr);
    // Angles 0 to π are the lower, front half of each circle on screen.
    cairo_arc(cr, 0, 0, 1, 0, kPi);
    cairo_restore(cr);
    cairo_stroke(cr);
  }
  for (int i = 1; i < meridians; ++i) {
    // A meridian at azimuth a shows as a half-ellipse |cos a| × r wide. With 4 meridians, a = 45°,
    // 90° and 135° give widths of 0.707r, 0 and 0.707r. The zero width is raised to 1e-3 so the
    // scale matrix stays invertible.
    const double a = kPi * i / meridians;
    const double mr = std::abs(std::cos(a)) * r;
    cairo_save(cr);
    cairo_translate(cr, cx, baseY);
    cairo_scale(cr, std::max(mr, 1e-3), r);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, kPi, 2 * kPi);
    cairo_restore(cr);
    cairo_stroke(cr);
  }
  // Restoring also drops the half-disc clip for later drawing.
  cairo_restore(cr);
}

// ---- icons -----------------------------------------------------------------

void DrawLens(cairo_t* cr) {
  // Barrel ring, dark glass, then a dome grid seen through the glass.
  SetColour(cr, {0.20, 0.22, 0.27});
  cairo_arc(cr, 16, 16, 15, 0, 2 * kPi);
  cairo_fill(cr);
  // The gradient starts up and to the left of the centre, so the glass is lightest near the
  // highlight.
  cairo_pattern_t* glass = cairo_pattern_create_radial(13, 12, 1, 16, 16, 12);
  cairo_pattern_add_color_stop_rgb(glass, 0, 0.45, 0.80, 1.00);
  cairo_pattern_add_color_stop_rgb(glass, 1, 0.05, 0.22, 0.55);
  cairo_set_source(cr, glass);
  cairo_arc(cr, 16, 16, 12, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(glass);
  SetColour(cr, {0.80, 0.95, 1.00}, 0.9);
  cairo_set_line_width(cr, 1.0);
  // The grid, centred at (16, 21) with radius 9.5, sits inside the glass disc of radius 12.
  DomeGrid(cr, 16, 21, 9.5, 3, 4);
  SetColour(cr, {1, 1, 1}, 0.85);
  cairo_arc(cr, 11.5, 10.5, 2, 0, 2 * kPi);
  cairo_fill(cr);
  SetColour(cr, {1.00, 0.55, 0.15});
  cairo_set_line_width(cr, 1.5);
  // A 1.5-wide stroke at radius 14.25 covers 13.5 to 15, inside the barrel's edge.
  cairo_arc(cr, 16, 16, 14.25, 0, 2 * kPi);
  cairo_stroke(cr);
}

// Grey, faded copy of whatever is on the canvas.
void Desaturate(const Canvas& canvas) {
  // Flushing before the raw access and marking the surface dirty afterwards keeps cairo's view of
  // the pixels consistent.
  cairo_surface_flush(canvas.surface());
  unsigned char* data = cairo_image_surface_get_data(canvas.surface());
  const int stride = cairo_image_surface_get_stride(canvas.surface());
  for (int y = 0; y < canvas.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < canvas.width(); ++x) {
      const std::uint32_t p = row[x];
      const double a = (p >> 24) / 255.0;
      // The channels are premultiplied, so dividing this luma by alpha below gives the straight
      // luma.
      const double luma = (0.3 * ((p >> 16) & 0xff) + 0.59 * ((p >> 8) & 0xff) + 0.11 * (p & 0xff)) / 255.0;
      const double fade = 0.55;
      // Straight luma is mapped to 0.35–0.95.
      const double grey = (a > 0 ? luma / a : 0) * 0.6 + 0.35;  // lighter, lower contrast
      const auto na = static_cast<std::uint32_t>(std::lround(a * fade * 255));
      // The grey is premultiplied by the new alpha, as ARGB32 requires. For opaque white, na =
      // round(0.55 × 255) = 140 and ng = round(0.95 × 0.55 × 255) = 133.
      const auto ng = static_cast<std::uint32_t>(std::lround(std::min(1.0, grey) * a * fade * 255));
      row[x] = (na << 24) | (ng << 16) | (ng << 8) | ng;
    }
  }
  cairo_surface_mark_dirty(canvas.surface());
}

void DrawFisheyeCommand(cairo_t* cr) {
  cairo_pattern_t* disc = cairo_pattern_create_radial(16, 16, 2, 16, 16, 14);
  cairo_pattern_add_color_stop_rgb(disc, 0, 1.00, 0.80, 0.35);
  cairo_pattern_add_color_stop_rgb(disc, 1, 0.85, 0.35, 0.05);
  cairo_set_source(cr, disc);
  cairo_arc(cr, 16, 16, 14, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(disc);
  SetColour(cr, {1, 1, 1}, 0.9);
  cairo_set_line_width(cr, 1.0);
  for (double r : {4.5, 9.0}) {
    cairo_arc(cr, 16, 16, r, 0, 2 * kPi);
    cairo_stroke(cr);
  }
  // Four diameters at 0°, 45°, 90° and 135° make eight spokes, all drawn by one stroke.
  for (int i = 0; i < 4; ++i) {
    const double a = kPi * i / 4;
    cairo_move_to(cr, 16 + 14 * std::cos(a), 16 + 14 * std::sin(a));
    cairo_line_to(cr, 16 - 14 * std::cos(a), 16 - 14 * std::sin(a));
  }
  cairo_stroke(cr);
  SetColour(cr, {0.45, 0.15, 0.0});
  cairo_set_line_width(cr, 1.5);
  cairo_arc(cr, 16, 16, 14, 0, 2 * kPi);
  cairo_stroke(cr);
}

void DrawPanoramaCommand(cairo_t* cr) {
  RoundedRect(cr, 1.5, 9.5, 29, 13, 2);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 10, 0, 22);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.35, 0.65, 0.95);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.80, 0.92, 1.00);
  cairo_set_source(cr, sky);
  // The preserved rectangle path becomes the clip that keeps the hills inside the frame. The
  // restore below removes that clip again.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(sky);
  cairo_save(cr);
  cairo_clip(cr);
  SetColour(cr, {0.20, 0.55, 0.30});
  cairo_move_to(cr, 1, 23);
  for (double x : {1.0, 6.0, 10.0, 15.0, 19.0, 24.0, 28.0, 31.0}) {
    cairo_line_to(cr, x, 16.0 + 3.5 * std::sin(x * 0.9));
  }
  cairo_line_to(cr, 31, 23);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
  SetColour(cr, {0.10, 0.20, 0.35});
  cairo_set_line_width(cr, 1.0);
  // The outline path is rebuilt because the clip used up the filled one.
  RoundedRect(cr, 1.5, 9.5, 29, 13, 2);
  cairo_stroke(cr);
}

void DrawSkyboxCommand(cairo_t* cr) {
  // Unfolded cube: a row of four faces with one above and one below the second.
  const Colour faces[] = {{0.85, 0.25, 0.25}, {0.25, 0.40, 0.90}, {0.55, 0.15, 0.15},
                          {0.15, 0.22, 0.55}, {0.25, 0.75, 0.30}, {0.15, 0.45, 0.18}};
  // Each (column, row) cell goes with the face colour at the same index.
  const int cells[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {1, 0}, {1, 2}};
  constexpr double kCell = 7.5;
  const double ox = 1.0;
  // Four columns of 7.5 span 1 to 31, and three rows span 22.5. An offset of (32 − 22.5) / 2 =
  // 4.75 centres them vertically.
  const double oy = 4.75;
  for (int i = 0; i < 6; ++i) {
    const double x = ox + cells[i][0] * kCell;
    const double y = oy + cells[i][1] * kCell;
    SetColour(cr, faces[i]);
    cairo_rectangle(cr, x, y, kCell, kCell);
    cairo_fill_preserve(cr);
    SetColour(cr, {1, 1, 1});
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
  }
}

void DrawCylinderCommand(cairo_t* cr) {
  const double cx = 16;
  const double rx = 11;
  const double ry = 4;
  const double top = 7;
  const double bottom = 25;
  // The helper adds the arc in unit-circle space and restores before any stroke, so the line width
  // is not scaled. It does not begin a new path, so callers clear the path first.
  auto ellipse = [&](double y, double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, cx, y);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
  };
  cairo_pattern_t* side = cairo_pattern_create_linear(cx - rx, 0, cx + rx, 0);
  cairo_pattern_add_color_stop_rgb(side, 0, 0.20, 0.45, 0.40);
  cairo_pattern_add_color_stop_rgb(side, 0.4, 0.45, 0.85, 0.75);
  cairo_pattern_add_color_stop_rgb(side, 1, 0.15, 0.35, 0.30);
  // Side wall: down the left edge, along the front of the base, up the right.
  cairo_move_to(cr, cx - rx, top);
  cairo_line_to(cr, cx - rx, bottom);
  cairo_save(cr);
  cairo_translate(cr, cx, bottom);
  cairo_scale(cr, rx, ry);
  // Running the angle negatively from π to 0 passes through π/2, the downward point in y-down
  // space, and so traces the base's front half.
  cairo_arc_negative(cr, 0, 0, 1, kPi, 0);
  cairo_restore(cr);
  cairo_line_to(cr, cx + rx, top);
  cairo_close_path(cr);
  cairo_set_source(cr, side);
  cairo_fill(cr);
  cairo_pattern_destroy(side);
  // Vertical seams of the unrolled image.
  SetColour(cr, {1, 1, 1}, 0.6);
  cairo_set_line_width(cr, 1.0);
  for (double t : {-0.6, 0.0, 0.6}) {
    const double x = cx + rx * t;
    // Each seam starts on the front edge of the top ellipse. At t = 0.6, dy = 4 × √(1 − 0.36) =
    // 3.2.
    const double dy = ry * std::sqrt(1 - t * t);
    cairo_move_to(cr, x, top + dy);
    cairo_line_to(cr, x, bottom + dy);
  }
  cairo_stroke(cr);
  cairo_new_path(cr);
  ellipse(top, 0, 2 * kPi);
  SetColour(cr, {0.70, 0.95, 0.90});
  cairo_fill_preserve(cr);
  SetColour(cr, {0.08, 0.25, 0.22});
  cairo_stroke(cr);
  cairo_move_to(cr, cx - rx, top);
  cairo_line_to(cr, cx - rx, bottom);
  cairo_move_to(cr, cx + rx, top);
  cairo_line_to(cr, cx + rx, bottom);
  cairo_stroke(cr);
  cairo_new_path(cr);
  // Only the front half of the base is outlined.
  ellipse(bottom, 0, kPi);
  cairo_stroke(cr);
}

void DrawHelpCommand(cairo_t* cr, const Font& font) {
  SetColour(cr, {0.20, 0.45, 0.85});
  cairo_arc(cr, 16, 16, 14, 0, 2 * kPi);
  cairo_fill(cr);
  SetColour(cr, {1, 1, 1});
  CentredText(cr, font, "?", 22, 16, 16);
}

void DrawApplicationCommand(cairo_t* cr) {
  RoundedRect(cr, 2.5, 4.5, 27, 23, 2.5);
  SetColour(cr, {0.93, 0.94, 0.96});
  cairo_fill_preserve(cr);
  SetColour(cr, {0.25, 0.27, 0.32});
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  cairo_rectangle(cr, 3, 5, 26, 5);
  SetColour(cr, {0.25, 0.40, 0.75});
  cairo_fill(cr);
  const Colour dots[] = {{1.0, 0.40, 0.35}, {1.0, 0.80, 0.30}, {0.40, 0.85, 0.40}};
  for (int i = 0; i < 3; ++i) {
    SetColour(cr, dots[i]);
    cairo_arc(cr, 6.5 + 3.5 * i, 7.5, 1.1, 0, 2 * kPi);
    cairo_fill(cr);
  }
  // A shaded sphere standing in for the viewport content.
  cairo_pattern_t* ball = cairo_pattern_create_radial(14, 16, 1, 16, 18.5, 6.5);
  cairo_pattern_add_color_stop_rgb(ball, 0, 1.00, 0.85, 0.60);
  cairo_pattern_add_color_stop_rgb(ball, 1, 0.85, 0.40, 0.10);
  cairo_set_source(cr, ball);
  cairo_arc(cr, 16, 18.5, 6.5, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(ball);
}

// ---- cube faces and side images --------------------------------------------

struct Face {
  // The letter is both the drawn label and the file name suffix.
  const char* letter;
  Colour tint;
};

// Tints follow the direction colour code: X red, Y green, Z blue; the
// positive side is the brighter one.
const Face kFaces[] = {
    {"L", {0.55, 0.15, 0.15}}, {"R", {0.85, 0.25, 0.25}}, {"D", {0.15, 0.45, 0.18}},
    {"U", {0.25, 0.75, 0.30}}, {"B", {0.15, 0.22, 0.55}}, {"F", {0.25, 0.40, 0.90}},
};

void DrawCubeFace(cairo_t* cr, const Font& font, const Face& face) {
  RoundedRect(cr, 2, 2, 44, 44, 5);
  SetColour(cr, face.tint);
  cairo_fill_preserve(cr);
  // The border keeps 55% of the tint.
  SetColour(cr, Mix(face.tint, {0, 0, 0}, 0.45));
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  SetColour(cr, {1, 1, 1});
  CentredText(cr, font, face.letter, 30, 24, 24);
}

void DrawEmptyCubeFace(cairo_t* cr) {
  RoundedRect(cr, 2, 2, 44, 44, 5);
  SetColour(cr, {0.22, 0.22, 0.23});
  cairo_fill_preserve(cr);
  SetColour(cr, {0.36, 0.36, 0.38});
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

void DrawSide(cairo_t* cr, const Font& font, const Face& face) {
  // The paint covers the whole canvas in the tint blended 60% towards white.
  SetColour(cr, Mix(face.tint, {1, 1, 1}, 0.6));
  cairo_paint(cr);
  SetColour(cr, face.tint);
  cairo_set_line_width(cr, 4);
  // A 4-wide stroke on a rectangle from 2 to 62 covers 0 to 4 at each edge of the 64-pixel image.
  cairo_rectangle(cr, 2, 2, 60, 60);
  cairo_stroke(cr);
  SetColour(cr, Mix(face.tint, {0, 0, 0}, 0.35));
  CentredText(cr, font, face.letter, 40, 32, 32);
}

// ---- banners, logo and maps -------------------------------------------------

struct BannerStyle {
  Colour left, right, arc, text;
  // The side switch moves the arc and also shifts the text centre from 110 to 160.
  bool arcOnRight;
};

void DrawBanner(cairo_t* cr, const Font& font, const BannerStyle& style) {
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 400, 0);
  cairo_pattern_add_color_stop_rgb(bg, 0, style.left.r, style.left.g, style.left.b);
  cairo_pattern_add_color_stop_rgb(bg, 1, style.right.r, style.right.g, style.right.b);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);
  const double arcX = style.arcOnRight ? 370 : 30;
  SetColour(cr, style.arc);
  cairo_set_line_width(cr, 1.5);
  // Upper semicircle of radius 19 centred at y = 26. The horizon line below reaches 24 to each
  // side, just past the arc.
  cairo_arc(cr, arcX, 26, 19, kPi, 2 * kPi);
  cairo_stroke(cr);
  cairo_move_to(cr, arcX - 24, 26.25);
  cairo_line_to(cr, arcX + 24, 26.25);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  SetColour(cr, style.text);
  CentredText(cr, font, "Orbelo", 19, style.arcOnRight ? 160 : 110, 15);
}

void DrawLogo(cairo_t* cr, const Font& font) {
  const double c = 128;
  SetColour(cr, {0.09, 0.16, 0.32});
  cairo_arc(cr, c, c, 120, 0, 2 * kPi);
  cairo_fill(cr);
  SetColour(cr, {0.95, 0.55, 0.15});
  cairo_set_line_width(cr, 6);
  cairo_arc(cr, c, c, 114, 0, 2 * kPi);
  cairo_stroke(cr);
  SetColour(cr, {0.35, 0.70, 1.00});
  cairo_set_line_width(cr, 3);
  // The grid's base at y = 150 sits just above the horizon line drawn at 152.
  DomeGrid(cr, c, 150, 82, 4, 6);
  SetColour(cr, {0.95, 0.55, 0.15});
  cairo_set_line_width(cr, 4);
  cairo_move_to(cr, c - 96, 152);
  cairo_line_to(cr, c + 96, 152);
  cairo_stroke(cr);
  SetColour(cr, {1, 1, 1});
  CentredText(cr, font, "Orbelo", 40, c, 186);
}

// The disc fills the square: the pad keeps its points inside the inscribed disc.
void DrawDomeMap(cairo_t* cr) {
  const double c = 128;
  // A radius of 127 on the 256-pixel square brings the rim to within a pixel of the edges.
  const double r = 127;
  SetColour(cr, {0.12, 0.12, 0.14});
  cairo_paint(cr);
  SetColour(cr, {0.18, 0.22, 0.30});
  cairo_arc(cr, c, c, r, 0, 2 * kPi);
  cairo_fill(cr);
  // Rings every 15 degrees from the zenith at the centre to the rim at 90,
  // spokes every 45 degrees of azimuth.
  SetColour(cr, {0.45, 0.55, 0.70});
  cairo_set_line_width(cr, 1);
  for (int ring = 1; ring < 6; ++ring) {
    // Ring k at radius r·k/6 marks 15k degrees from the zenith, so the spacing is equidistant: 6
    // steps of 15° reach 90° at the rim.
    cairo_arc(cr, c, c, r * ring / 6.0, 0, 2 * kPi);
    cairo_stroke(cr);
  }
  for (int spoke = 0; spoke < 8; ++spoke) {
    // Eight spokes at π/4 steps are 45° of azimuth apart.
    const double a = kPi * spoke / 4;
    cairo_move_to(cr, c, c);
    cairo_line_to(cr, c + r * std::cos(a), c + r * std::sin(a));
  }
  cairo_stroke(cr);
  SetColour(cr, {0.85, 0.90, 1.00});
  cairo_set_line_width(cr, 2);
  cairo_arc(cr, c, c, r, 0, 2 * kPi);
  cairo_stroke(cr);
  cairo_move_to(cr, c - 6, c);
  cairo_line_to(cr, c + 6, c);
  cairo_move_to(cr, c, c - 6);
  cairo_line_to(cr, c, c + 6);
  cairo_stroke(cr);
}

void DrawPanoramaMap(cairo_t* cr) {
  SetColour(cr, {0.18, 0.22, 0.30});
  cairo_paint(cr);
  // Lines every 15 degrees: 24 columns of longitude, 12 rows of latitude.
  const double step = 512.0 / 24;
  SetColour(cr, {0.45, 0.55, 0.70});
  cairo_set_line_width(cr, 1);
  for (int i = 1; i < 24; ++i) {
    // Rounding and adding 0.5 centres each one-pixel line on a pixel column, so it is not smeared
    // over two.
    cairo_move_to(cr, std::round(i * step) + 0.5, 0);
    cairo_line_to(cr, std::round(i * step) + 0.5, 256);
  }
  for (int j = 1; j < 12; ++j) {
    cairo_move_to(cr, 0, std::round(j * step) + 0.5);
    cairo_line_to(cr, 512, std::round(j * step) + 0.5);
  }
  cairo_stroke(cr);
  // Equator and the forward meridian stand out.
  SetColour(cr, {0.85, 0.90, 1.00});
  cairo_set_line_width(cr, 2);
  // The equator lies at y = 128 and the forward meridian at x = 256, the centres of the image.
  cairo_move_to(cr, 0, 128);
  cairo_line_to(cr, 512, 128);
  cairo_move_to(cr, 256, 0);
  cairo_line_to(cr, 256, 256);
  cairo_stroke(cr);
  // A 2-wide stroke inset by 1 covers the outermost two pixels on each side.
  cairo_rectangle(cr, 1, 1, 510, 254);
  cairo_stroke(cr);
}

class Writer {
 public:
  explicit Writer(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Line art with long antialiased curves compresses far better with a
  // smaller palette; gradients need the full 256 colours to avoid banding.
  template <typename Draw>
  void Png(const std::string& name, int width, int height, Draw draw, std::size_t colours = 256) {
    // Each file gets its own fresh canvas of the given size.
    Canvas canvas(width, height);
    draw(canvas);
    SavePng(canvas, dir_ / name, colours);
    Report(name);
  }

  template <typename Draw>
  void Tiff(const std::string& name, int width, int height, Draw draw) {
    Canvas canvas(width, height);
    draw(canvas);
    SaveTiff(canvas, dir_ / name);
    Report(name);
  }

 private:
  void Report(const std::string& name) const {
    // file_size throws if the file cannot be stat'ed. main catches that like any other failure.
    std::printf("%-28s %6ju bytes\n", name.c_str(), std::uintmax_t(std::filesystem::file_size(dir_ / name)));
  }

  std::filesystem::path dir_;
};

void DrawAll(const std::filesystem::path& dir) {
  // The font must outlive every drawing call, because several lambdas capture it by reference.
  const Font font;
  Writer out(dir);

  out.Tiff("orbelotag.tif", 32, 32, [](const Canvas& c) { DrawLens(c.cr()); });
  out.Tiff("orbelotag_off.tif", 32, 32, [](const Canvas& c) {
    DrawLens(c.cr());
    // Desaturate works on the finished lens pixels, so it must run after DrawLens.
    Desaturate(c);
  });
  out.Tiff("orbelotag_fish.tif", 32, 32, [](const Canvas& c) { DrawFisheyeCommand(c.cr()); });
  out.Tiff("orbelotag_pano.tif", 32, 32, [](const Canvas& c) { DrawPanoramaCommand(c.cr()); });
  out.Tiff("orbelotag_skybox.tif", 32, 32, [](const Canvas& c) { DrawSkyboxCommand(c.cr()); });
  out.Tiff("orbelotag_cylindrical.tif", 32, 32, [](const Canvas& c) { DrawCylinderCommand(c.cr()); });
  out.Tiff("help.tif", 32, 32, [&](const Canvas& c) { DrawHelpCommand(c.cr(), font); });
  out.Tiff("c4dapp.tif", 32, 32, [](const Canvas& c) { DrawApplicationCommand(c.cr()); });

  // Each face gives a 48-pixel cube-map tile and a 64-pixel side image named by its letter.
  for (const Face& face : kFaces) {
    out.Png(std::string("cubemap_") + face.letter + ".png", 48, 48,
            [&](const Canvas& c) { DrawCubeFace(c.cr(), font, face); });
    out.Png(std::string("side_") + face.letter + ".png", 64, 64,
            [&](const Canvas& c) { DrawSide(c.cr(), font, face); });
  }
  out.Png("cubemap_none.png", 48, 48, [](const Canvas& c) { DrawEmptyCubeFace(c.cr()); });

  const BannerStyle dark{{0.06, 0.09, 0.18}, {0.10, 0.30, 0.40}, {0.95, 0.55, 0.15}, {1, 1, 1}, false};
  const BannerStyle light{{0.20, 0.35, 0.60}, {0.05, 0.10, 0.22}, {0.60, 0.85, 1.00}, {1, 0.90, 0.75}, true};
  out.Png("header2.png", 400, 30, [&](const Canvas& c) { DrawBanner(c.cr(), font, dark); });
  out.Png("header.png", 400, 30, [&](const Canvas& c) { DrawBanner(c.cr(), font, light); });
  out.Png(
      "Orbelo.png", 256, 256, [&](const Canvas& c) { DrawLogo(c.cr(), font); }, 64);
  out.Png(
      "map_dome.png", 256, 256, [](const Canvas& c) { DrawDomeMap(c.cr()); }, 64);
  out.Png("map_pano.png", 512, 256, [](const Canvas& c) { DrawPanoramaMap(c.cr()); });
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage, 1 a failed run.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output-dir>\n", argv[0]);
    return 2;
  }
  try {
    // Creates the directory and any missing parents. An existing directory is not an error.
    std::filesystem::create_directories(argv[1]);
    DrawAll(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "draw_resources: %s\n", e.what());
    return 1;
  }
  return 0;
}
