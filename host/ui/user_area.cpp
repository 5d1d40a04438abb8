// User areas: drawing into the area's raster with cairo, input polling fed from a pointer
// script, and the area's place in global coordinates. As in a host's GUI, a redraw only marks
// the area; it is painted once when it is next shown.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

#include "gui_host.h"

namespace {

// Lets std::unique_ptr release a cairo surface through cairo_surface_destroy, which drops cairo's
// reference, rather than through delete.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
// Same for a cairo context, so the context's release goes through cairo_destroy.
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// The pointer as the area's polls see it while a press is held.
class PointerInput {
 public:
  // The events are held by reference, so the vector must outlive this object. left and top are
  // added to every script coordinate, turning area-local points into the global ones that
  // Global2Local undoes: with left 100, an event at x 5 polls as 105.
  PointerInput(const std::vector<host::PointerEvent>& events, Int32 left, Int32 top)
      : events_(events), left_(left), top_(top) {}

  // Starts the press at index; answers the index of the event after it.
  size_t Press(size_t index) {
    // index must lie within events_; FeedPointer passes only the index of a Press event.
    const host::PointerEvent& e = events_[index];
    // A "click" step sets releasedAtPoll, so the button already reads as up at the first poll and
    // Advance consumes none of the events that follow.
    pressed_ = !e.releasedAtPoll;
    channel_ = e.channel;
    x_ = left_ + e.x;
    y_ = top_ + e.y;
    // next_ is the first event that Advance may take as part of this press.
    next_ = index + 1;
    return next_;
  }
  // FeedPointer resumes its scan here, so any move or release that a poll consumed is not looked
  // at again.
  size_t Next() const { return next_; }
  Int32 X() const { return x_; }
  Int32 Y() const { return y_; }

  // The current state of the channel, then the script moves on by one event.
  Bool Poll(Int32 device, Int32 channel, BaseContainer& res) {
    // Only the mouse answers. Other devices return false and leave the script where it is.
    if (device != BFM_INPUT_MOUSE) return false;
    res.SetInt32(BFM_INPUT_DEVICE, device);
    res.SetInt32(BFM_INPUT_CHANNEL, channel);
    // The value is 1 only while the press is held, and only for the channel that was pressed.
    // Polling the right button during a left press gives 0.
    res.SetInt32(BFM_INPUT_VALUE, pressed_ && channel == channel_ ? 1 : 0);
    res.SetInt32(BFM_INPUT_X, x_);
    res.SetInt32(BFM_INPUT_Y, y_);
    // Each poll consumes at most one event, so a drag loop that polls until release sees every
    // move in order.
    Advance();
    return true;
  }

 private:
  // A following move or release belongs to this press; anything else lets the button go.
  void Advance() {
    // Once released, later polls repeat the last position and consume nothing.
    if (!pressed_) return;
    // A new press, or the end of the script, ends the current press without consuming anything, so
    // FeedPointer delivers that press as its own InputEvent.
    if (next_ >= events_.size() || events_[next_].kind == host::PointerEvent::Kind::Press) {
      pressed_ = false;
      return;
    }
    const host::PointerEvent& e = events_[next_++];
    // The release's coordinates are not applied, so X and Y keep the last move's position.
    if (e.kind == host::PointerEvent::Kind::Release) {
      pressed_ = false;
    } else {
      x_ = left_ + e.x;
      y_ = top_ + e.y;
    }
  }

  const std::vector<host::PointerEvent>& events_;
  Int32 left_ = 0;
  Int32 top_ = 0;
  size_t next_ = 0;
  bool pressed_ = false;
  Int32 channel_ = BFM_INPUT_MOUSELEFT;
  Int32 x_ = 0;
  Int32 y_ = 0;
};

// Clamps to 0..1 and rounds to a byte, so 0.5 becomes lround(127.5) = 128.
std::uint8_t ToByte(Float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// A premultiplied copy of a bitmap's pixels for cairo.
SurfacePtr BitmapSurface(const BaseBitmap& bmp) {
  // A failed creation, such as one with an invalid size, leaves an error status, and the caller
  // gets null.
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bmp.GetBw(), bmp.GetBh()));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // cairo needs a flush before its pixel data is written directly, and mark_dirty afterwards so it
  // rereads the data.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::vector<Float32> line(size_t(bmp.GetBw()) * 4);
  for (Int32 y = 0; y < bmp.GetBh(); ++y) {
    // The stride can exceed width × 4, so every row is addressed through it.
    auto* row = reinterpret_cast<std::uint32_t*>(data + size_t(y) * size_t(stride));
    // GetFloatRow fills four floats per pixel, read here as r, g, b, a.
    bmp.GetFloatRow(y, line.data());
    const Float32* src = line.data();
    for (Int32 x = 0; x < bmp.GetBw(); ++x, src += 4) {
      const Float a = std::clamp(Float(src[3]), 0.0, 1.0);
      // ARGB32 holds each pixel as one native 32-bit word: alpha in the top byte, then
      // premultiplied red, green and blue. Red 1.0 at alpha 0.5 becomes 0x80800000.
      row[x] = std::uint32_t(ToByte(a)) << 24 | std::uint32_t(ToByte(src[0] * a)) << 16 |
               std::uint32_t(ToByte(src[1] * a)) << 8 | ToByte(src[2] * a);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// A bitmap drawn scaled, kept so that redrawing the same image at the same size only copies
// pixels; the bitmap's revision tells when the image itself has changed.
struct ScaledBitmap {
  // The source bitmap is matched by address only. revision catches pixels that changed in place.
  const BaseBitmap* source = nullptr;
  UInt64 revision = 0;
  // x, y, w, h is the source region; ww and wh are the size it is drawn at.
  Int32 x = 0, y = 0, w = 0, h = 0, ww = 0, wh = 0;
  SurfacePtr surface;

  // Returns true only when every key matches; any difference makes Scaled build a new entry.
  bool Shows(const BaseBitmap& bmp, Int32 sx, Int32 sy, Int32 sw, Int32 sh, Int32 dw, Int32 dh) const {
    return source == &bmp && revision == bmp.GetRevision() && x == sx && y == sy && w == sw && h == sh &&
           ww == dw && wh == dh;
  }
};

// The region (x, y, w, h) of bmp scaled to ww x wh; null when cairo cannot make it.
std::optional<ScaledBitmap> ScaleBitmap(const BaseBitmap& bmp, Int32 x, Int32 y, Int32 w, Int32 h, Int32 ww, Int32 wh) {
  // The revision is read before the copy, so the entry records the revision of the pixels it
  // actually holds.
  const UInt64 revision = bmp.GetRevision();
  const SurfacePtr source = BitmapSurface(bmp);
  SurfacePtr scaled(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ww, wh));
  if (!source || cairo_surface_status(scaled.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  const ContextPtr cr(cairo_create(scaled.get()));
  // Maps the w × h region onto ww × wh; w 100 with ww 50 halves it. The source offset of -x, -y
  // puts the region's top-left corner at the origin.
  cairo_scale(cr.get(), Float(ww) / w, Float(wh) / h);
  cairo_set_source_surface(cr.get(), source.get(), -x, -y);
  // PAD repeats the edge pixels, so samples near the region's border do not fade towards
  // transparent.
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  // SOURCE writes the sampled pixels, alpha included, exactly as sampled.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  cairo_surface_flush(scaled.get());
  ScaledBitmap result{&bmp, revision, x, y, w, h, ww, wh, std::move(scaled)};
  return result;
}

// A few sizes per area: the images a user area shows and the sizes it shows them at.
constexpr size_t kScaledBitmaps = 4;

}  // namespace

// The private state behind each GeUserArea: its raster and context, the calls recorded since the
// last painting, the current pen, the pointer script during FeedPointer, and the scale cache.
struct UserAreaState {
  GeDialog* dialog = nullptr;
  // left and top place the area in global coordinates; width and height are also the raster's
  // size.
  Int32 left = 0;
  Int32 top = 0;
  Int32 width = 0;
  Int32 height = 0;
  // Both are null when the size is zero or cairo failed; drawing calls then only record. cr is
  // declared after surface, so it is destroyed first.
  SurfacePtr surface;
  ContextPtr cr;
  // A colour id, stored with each recorded call.
  Int32 pen = 0;
  std::vector<host::UserAreaCall> calls;
  // Non-null only while FeedPointer runs, and then it points to that function's local object.
  PointerInput* input = nullptr;
  bool marked = false;  // a redraw was asked for since the area was last painted
  std::vector<ScaledBitmap> scaled;  // most recently drawn first

  // A hit is moved to the front; a miss is built and inserted at the front, dropping the last
  // entry when full. The returned pointer lasts only until the next call, because both paths move
  // entries.
  const ScaledBitmap* Scaled(const BaseBitmap& bmp, Int32 x, Int32 y, Int32 w, Int32 h, Int32 ww, Int32 wh) {
    for (auto it = scaled.begin(); it != scaled.end(); ++it) {
      if (!it->Shows(bmp, x, y, w, h, ww, wh)) continue;
      // Moves the hit to the front and shifts the entries before it back by one, keeping their
      // order.
      std::rotate(scaled.begin(), it, it + 1);
      return &scaled.front();
    }
    std::optional<ScaledBitmap> made = ScaleBitmap(bmp, x, y, w, h, ww, wh);
    if (!made) return nullptr;
    if (scaled.size() >= kScaledBitmaps) scaled.pop_back();
    scaled.insert(scaled.begin(), std::move(*made));
    return &scaled.front();
  }

  // Each recorded call carries the pen that is current when it is made.
  void Record(host::DrawOp op, Int32 x1, Int32 y1, Int32 x2, Int32 y2) { calls.push_back({op, x1, y1, x2, y2, pen}); }
};

// Gives the host functions below access to an area's state.
struct UserAreaAccess {
  static UserAreaState& State(const GeUserArea& area) { return *area.state_; }
};

// Sets what GetDialog returns.
void AttachToDialog(GeUserArea& area, GeDialog* dialog) { UserAreaAccess::State(area).dialog = dialog; }

GeUserArea::GeUserArea() : state_(std::make_unique<UserAreaState>()) {}
GeUserArea::~GeUserArea() = default;

// The default reports no minimum size and leaves its arguments untouched.
Bool GeUserArea::GetMinSize(Int32&, Int32&) { return false; }

// The default fills the requested region with the background colour.
void GeUserArea::DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer&) {
  DrawSetPen(COLOR_BG);
  DrawRectangle(x1, y1, x2, y2);
}

// The default handles no input, so FeedPointer records false for every press.
Bool GeUserArea::InputEvent(const BaseContainer&) { return false; }

// Only marks the area. Several calls before the next PaintUserArea give one DrawMsg, and the
// argument is ignored.
void GeUserArea::Redraw(Bool) { state_->marked = true; }

GeDialog* GeUserArea::GetDialog() const { return state_->dialog; }
Int32 GeUserArea::GetWidth() const { return state_->width; }
Int32 GeUserArea::GetHeight() const { return state_->height; }

// The rectangle is inclusive: (0, 0, 9, 9) clips to 10 × 10, and inverted corners give an empty
// clip. The call is recorded even when there is no raster.
void GeUserArea::SetClippingRegion(Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
  UserAreaState& s = *state_;
  s.Record(host::DrawOp::Clip, x1, y1, x2, y2);
  if (!s.cr) return;
  // Resetting first makes each call replace the previous clip instead of intersecting with it.
  cairo_reset_clip(s.cr.get());
  cairo_rectangle(s.cr.get(), x1, y1, std::max(0, x2 - x1 + 1), std::max(0, y2 - y1 + 1));
  cairo_clip(s.cr.get());
}

// The pen is kept even without a context, so recorded calls still carry it.
void GeUserArea::DrawSetPen(Int32 colorId) {
  UserAreaState& s = *state_;
  s.pen = colorId;
  if (!s.cr) return;
  const Vector c = host::InterfaceColour(colorId);
  cairo_set_source_rgb(s.cr.get(), c.x, c.y, c.z);
}

void GeUserArea::DrawRectangle(Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
  UserAreaState& s = *state_;
  s.Record(host::DrawOp::Rectangle, x1, y1, x2, y2);
  if (!s.cr) return;
  // Corners may come in any order and are inclusive. (5, 5, 2, 3) fills x 2..5 and y 3..5, a 4 × 3
  // block.
  cairo_rectangle(s.cr.get(), std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
  cairo_fill(s.cr.get());
}

// The line style is ignored; lineWidth goes to cairo unchanged.
void GeUserArea::DrawLine(Int32 x1, Int32 y1, Int32 x2, Int32 y2, Float lineWidth, LINESTYLE) {
  UserAreaState& s = *state_;
  s.Record(host::DrawOp::Line, x1, y1, x2, y2);
  if (!s.cr) return;
  // Through the pixel centres with square caps, so both end pixels are drawn.
  cairo_set_line_width(s.cr.get(), lineWidth);
  cairo_set_line_cap(s.cr.get(), CAIRO_LINE_CAP_SQUARE);
  cairo_move_to(s.cr.get(), x1 + 0.5, y1 + 0.5);
  cairo_line_to(s.cr.get(), x2 + 0.5, y2 + 0.5);
  cairo_stroke(s.cr.get());
}

void GeUserArea::DrawBitmap(const BaseBitmap* bmp, Int32 wx, Int32 wy, Int32 ww, Int32 wh, Int32 x, Int32 y, Int32 w,
                            Int32 h, Int32) {
  UserAreaState& s = *state_;
  // Empty sizes or an empty bitmap draw and record nothing, which also keeps ScaleBitmap from
  // dividing by zero.
  if (!bmp || ww <= 0 || wh <= 0 || w <= 0 || h <= 0 || bmp->GetBw() <= 0 || bmp->GetBh() <= 0) return;
  // Recorded inclusively, as wx .. wx + ww - 1.
  s.Record(host::DrawOp::Bitmap, wx, wy, wx + ww - 1, wy + wh - 1);
  if (!s.cr) return;
  const ScaledBitmap* image = s.Scaled(*bmp, x, y, w, h, ww, wh);
  if (!image) return;
  cairo_t* cr = s.cr.get();
  // save and restore undo this clip and source, so later calls again use the pen colour and the
  // SetClippingRegion clip. That clip still limits this paint, because cairo_clip intersects.
  cairo_save(cr);
  cairo_rectangle(cr, wx, wy, ww, wh);
  cairo_clip(cr);
  cairo_set_source_surface(cr, image->surface.get(), wx, wy);
  cairo_paint(cr);
  cairo_restore(cr);
}

Bool GeUserArea::GetInputState(Int32 askdevice, Int32 askchannel, BaseContainer& res) {
  // Returns false outside FeedPointer, where no script is set.
  return state_->input && state_->input->Poll(askdevice, askchannel, res);
}

// With left 100, a global x of 105 becomes 5. Null pointers are skipped, and the result is always
// true.
Bool GeUserArea::Global2Local(Int32* x, Int32* y) const {
  if (x) *x -= state_->left;
  if (y) *y -= state_->top;
  return true;
}

namespace host {

bool PaintUserArea(GeUserArea& area) {
  UserAreaState& s = UserAreaAccess::State(area);
  // Paints only a marked area that has a context; the result tells whether DrawMsg ran.
  if (!s.marked || !s.cr) return false;
  // The mark is cleared before DrawMsg, so a Redraw made inside DrawMsg marks the area for the
  // next painting.
  s.marked = false;
  // Each painting starts afresh: no calls, no clipping, no pen.
  s.calls.clear();
  s.pen = 0;
  // The surface is not cleared, so pixels DrawMsg leaves alone keep the previous painting.
  cairo_reset_clip(s.cr.get());
  area.DrawMsg(0, 0, s.width - 1, s.height - 1, BaseContainer());
  cairo_surface_flush(s.surface.get());
  return true;
}

// The position always updates. The raster is rebuilt only on a size change or when there is no
// context, and the area is not marked, so a new raster stays blank until Redraw.
void PlaceUserArea(GeUserArea& area, Int32 left, Int32 top, Int32 width, Int32 height) {
  UserAreaState& s = UserAreaAccess::State(area);
  s.left = left;
  s.top = top;
  // Same size with a raster keeps both its pixels and the scale cache.
  if (width == s.width && height == s.height && s.cr) return;
  s.width = std::max(width, 0);
  s.height = std::max(height, 0);
  s.cr.reset();
  s.surface.reset();
  // A zero or negative size leaves no raster; drawing then only records.
  if (s.width == 0 || s.height == 0) return;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height));
  // On failure both stay null, so the next call retries even at the same size.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
  ContextPtr cr(cairo_create(surface.get()));
  // Crisp pixels: interface drawing is pixel-exact.
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  s.surface = std::move(surface);
  s.cr = std::move(cr);
}

// A pending redraw is painted first. Without a raster the image is empty.
FloatImage UserAreaImage(GeUserArea& area) {
  PaintUserArea(area);
  const UserAreaState& s = UserAreaAccess::State(area);
  FloatImage image;
  if (!s.surface) return image;
  image.width = s.width;
  image.height = s.height;
  image.rgba.resize(size_t(s.width) * size_t(s.height) * 4);
  const unsigned char* data = cairo_image_surface_get_data(s.surface.get());
  const int stride = cairo_image_surface_get_stride(s.surface.get());
  float* out = image.rgba.data();
  for (Int32 y = 0; y < s.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + size_t(y) * size_t(stride));
    for (Int32 x = 0; x < s.width; ++x, out += 4) {
      const std::uint32_t p = row[x];
      // Undoes the premultiplication: 0x80400000 gives alpha 128/255 ≈ 0.502 and red 64/255/0.502
      // ≈ 0.5. Alpha 0 gives black, and the cap at 1 absorbs rounding overshoot.
      const float a = float(p >> 24) / 255.0f;
      const auto channel = [a](std::uint32_t v) { return a > 0.0f ? std::min(float(v & 0xff) / 255.0f / a, 1.0f) : 0.0f; };
      out[0] = channel(p >> 16);
      out[1] = channel(p >> 8);
      out[2] = channel(p);
      out[3] = a;
    }
  }
  return image;
}

// A reference to the live vector; it changes at the next painting or drawing call.
const std::vector<UserAreaCall>& UserAreaDrawCalls(const GeUserArea& area) { return UserAreaAccess::State(area).calls; }

// Each press paints any pending redraw, then sends one BFM_INPUT message; the result holds one
// bool per press. Moves and releases that no poll consumed are skipped.
std::vector<bool> FeedPointer(GeUserArea& area, const std::vector<PointerEvent>& events) {
  UserAreaState& s = UserAreaAccess::State(area);
  PointerInput input(events, s.left, s.top);
  // Points at a local object and is cleared before returning, so GetInputState afterwards returns
  // false.
  s.input = &input;
  std::vector<bool> handled;
  for (size_t i = 0; i < events.size();) {
    if (events[i].kind != PointerEvent::Kind::Press) {
      ++i;
      continue;
    }
    // The event loop paints what was asked for before it takes the next event.
    PaintUserArea(area);
    const PointerEvent& press = events[i];
    // Sets the position first, so the message's X and Y match what the first poll reports.
    input.Press(i);
    BaseContainer msg(BFM_INPUT);
    msg.SetInt32(BFM_INPUT_DEVICE, BFM_INPUT_MOUSE);
    msg.SetInt32(BFM_INPUT_CHANNEL, press.channel);
    // The value is 1 even for a click; only the polls see it released.
    msg.SetInt32(BFM_INPUT_VALUE, 1);
    msg.SetInt32(BFM_INPUT_X, input.X());
    msg.SetInt32(BFM_INPUT_Y, input.Y());
    msg.SetBool(BFM_INPUT_DOUBLECLICK, press.doubleClick);
    handled.push_back(area.InputEvent(msg));
    // Continues after whatever the polls consumed.
    i = input.Next();
  }
  s.input = nullptr;
  // A redraw asked for during the last press is painted before returning.
  PaintUserArea(area);
  return handled;
}

// Steps are separated by ';', each "word X,Y [button]": "down 10,20; move 15,20; up" gives a
// press, a move and a release. On any bad step the message quotes that step and the result is
// nullopt.
std::optional<std::vector<PointerEvent>> ParsePointerScript(const std::string& text, std::string& error) {
  std::vector<PointerEvent> events;
  std::istringstream steps(text);
  for (std::string step; std::getline(steps, step, ';');) {
    std::istringstream words(step);
    std::string word, point, button, extra;
    // Extraction splits on whitespace; the fourth word exists only to catch trailing text.
    words >> word >> point >> button >> extra;
    // Blank steps, such as the one after a trailing ';', are skipped.
    if (word.empty() && point.empty()) continue;
    PointerEvent e;
    // Press words leave e.kind as PointerEvent initialises it.
    const bool press = word == "down" || word == "double" || word == "click";
    if (word == "up") {
      e.kind = PointerEvent::Kind::Release;
    } else if (word == "move") {
      e.kind = PointerEvent::Kind::Move;
    } else if (!press) {
      error = "\"" + step + "\": expected down, double, click, move or up";
      return std::nullopt;
    }
    e.doubleClick = word == "double";
    e.releasedAtPoll = word == "click";
    // "up" takes no point; every other word needs X,Y.
    if (word != "up") {
      char comma = 0, end = 0;
      std::istringstream xy(point);
      // "10,20" passes. "10, 20" fails because the point word is just "10,", and "10,20x" fails
      // because something follows Y.
      if (!(xy >> e.x >> comma >> e.y) || comma != ',' || xy >> end) {
        error = "\"" + step + "\": expected X,Y after " + word;
        return std::nullopt;
      }
      // Compared, not negated: the most negative Int32 has no positive counterpart.
      const auto outside = [](Int32 v) { return v < -kMaxPointerCoordinate || v > kMaxPointerCoordinate; };
      if (outside(e.x) || outside(e.y)) {
        error = "\"" + step + "\": X and Y must lie within -" + std::to_string(host::kMaxPointerCoordinate) + " to " +
                std::to_string(host::kMaxPointerCoordinate);
        return std::nullopt;
      }
    }
    // A button word is accepted only after press words; the channel otherwise keeps PointerEvent's
    // initial value.
    if (button == "right" && press) {
      e.channel = BFM_INPUT_MOUSERIGHT;
    } else if (button == "middle" && press) {
      e.channel = BFM_INPUT_MOUSEMIDDLE;
    } else if (!button.empty() || !extra.empty() || (word == "up" && !point.empty())) {
      error = "\"" + step + "\": unexpected \"" + (word == "up" ? point : button) + "\"";
      return std::nullopt;
    }
    events.push_back(e);
  }
  return events;
}

}  // namespace host
