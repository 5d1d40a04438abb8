// The render-close step of the video post: mask, logo and texts blended into the pass's
// output buffer of a fisheye render.
#include "OrbeloVPOverlays.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "OrbeloVP.h"
#include "OrbeloVPParams.h"
#include "utilities.h"

namespace {

struct BitmapFree {
  void operator()(BaseBitmap* bmp) const { BaseBitmap::Free(bmp); }
};
using OwnedBitmap = std::unique_ptr<BaseBitmap, BitmapFree>;

// Right-aligned in width characters filled with '0'; a minus sign stays after the fill.
std::string Filled(Int64 value, int width) {
  std::ostringstream text;
  text << std::setfill('0') << std::setw(width) << value;
  return text.str();
}

// Sets the host's default font of that kind, when it has one; else the canvas keeps its font.
// False when the canvas refuses the size: that group's texts are then left out.
Bool UseDefaultFont(GeClipMap& canvas, GE_FONT_DEFAULT kind, Float size) {
  BaseContainer font;
  return !GeClipMap::GetDefaultFont(kind, &font) || canvas.SetFont(&font, size);
}

// Draws lines from y downwards, one text height apart, at the x that place gives for each;
// lines that start below the canvas would show nothing and are not drawn.
template <class Place>
void DrawLines(GeClipMap& canvas, const std::vector<String>& lines, Int32 y, Int32 side, Place place) {
  for (const String& line : lines) {
    if (y >= side) return;
    canvas.TextAt(place(line), y, line);
    y += canvas.GetTextHeight();
  }
}

// Draws the texts of the overlays into a canvas of side D, in white.
void DrawTexts(const OrbeloVP& vp, GeClipMap& canvas) {
  const Float d = vp.discDiameter;
  const Float c = vp.cornerInset;
  const Int32 m = static_cast<Int32>(d * static_cast<Float>(0.005f));
  const Int32 frame = vp.shownTime.GetFrame(vp.frameRate);
  const Int32 side = static_cast<Int32>(d);
  canvas.SetColor(255, 255, 255, 255);
  const Bool blockFont = UseDefaultFont(canvas, GE_FONT_DEFAULT::SYSTEM, d / 100.0 * vp.textSize);
  if (vp.showCredits && blockFont) {
    DrawLines(canvas, SplitString(vp.creditsText), m, side, [m](const String&) { return m; });
  }
  if (vp.showInfo && blockFont) {
    DrawLines(canvas, SplitString(InformationText(vp)), m, side, [&](const String& line) {
      return ClampToInt32(d - m - canvas.GetTextWidth(line));
    });
  }
  if ((vp.showTimecode || vp.showFrameNumber) && UseDefaultFont(canvas, GE_FONT_DEFAULT::MONOSPACED, d / 30.0)) {
    const Int32 h = canvas.GetTextHeight();
    Int32 y = static_cast<Int32>(d - 2 * m);
    if (vp.showTimecode) {
      y -= h;
      canvas.TextAt(3 * m, y, String(FormatTimecode(vp.shownTime, vp.frameRate)));
    }
    if (vp.showFrameNumber) {
      y -= h;
      canvas.TextAt(3 * m, y, String(FormatFrameNumber(frame)));
    }
  }
  if (vp.logoMode == ORBELOVP_LOGO_BUILTIN && UseDefaultFont(canvas, GE_FONT_DEFAULT::SYSTEM, d / 75.0)) {
    const String name("Orbelo");
    const Int32 x = static_cast<Int32>((d - c) + (c - canvas.GetTextWidth(name)) * 0.5);
    canvas.TextAt(x, static_cast<Int32>(d - m - canvas.GetTextHeight()), name);
  }
}

// An owned copy of what the canvas drew; null when there is none.
OwnedBitmap DrawnCopy(GeClipMap& canvas) {
  BaseBitmap* drawn = canvas.GetBitmap();
  return OwnedBitmap(drawn ? drawn->GetClone() : nullptr);
}

// Rows of a frame-sized job go to the render threads in this many blocks, each with its own
// lines, all allocated before the first row.
Int32 RowBlocks(Int32 rows) { return std::clamp(static_cast<Int32>(4 * std::thread::hardware_concurrency()), 1, rows); }

// Turns the copy white, its alpha channel (added when it has none) the red that was drawn.
// Without a channel the copy stays as it was drawn.
void Whiten(BaseBitmap& copy, Int32 side) {
  BaseBitmap* alpha = copy.GetInternalChannel();
  if (!alpha) alpha = copy.AddChannel(true, false);
  if (!alpha || side < 1) return;
  const size_t lineBytes = static_cast<size_t>(side) * 3;
  const std::vector<UChar> white(lineBytes, 255);
  const auto whiten = [&](Int32 y, UChar* drawn) {
    copy.GetPixelCnt(0, y, side, drawn, 3, COLORMODE::RGB, PIXELCNT::NONE);
    copy.SetPixelCnt(0, y, side, white.data(), 3, COLORMODE::RGB, PIXELCNT::NONE);
    // The channel takes the red of each pixel.
    alpha->SetPixelCnt(0, y, side, drawn, 3, COLORMODE::RGB, PIXELCNT::NONE);
  };
  const Int32 blocks = RowBlocks(side);
  std::vector<UChar> lines(lineBytes * static_cast<size_t>(blocks));
  // The first row makes the copy's pixels its own, should it still share them, before the
  // rows go apart.
  whiten(0, lines.data());
  ParallelFor(0, blocks, [&](Int32 block) {
    UChar* drawn = lines.data() + lineBytes * static_cast<size_t>(block);
    for (Int32 y = 1 + block; y < side; y += blocks) whiten(y, drawn);
  });
}

// Calls blend(first, end) for the runs of pixels of a line whose alpha is not 0, as given
// by transparent(i); runs closer than a few pixels are taken as one, which costs less than
// the calls saved (a pixel of alpha 0 blends to itself).
template <class Transparent, class Blend>
void OpaqueRuns(Int32 count, Transparent transparent, Blend blend) {
  constexpr Int32 kJoinedGap = 32;
  Int32 i = 0;
  while (i < count) {
    while (i < count && transparent(i)) ++i;
    if (i == count) return;
    Int32 end = i + 1;
    for (Int32 gap = 0; end < count && gap < kJoinedGap; ++end) gap = transparent(end) ? gap + 1 : 0;
    while (transparent(end - 1)) --end;
    blend(i, end);
    i = end;
  }
}

}  // namespace

RENDERRESULT OrbeloVP::DrawOverlays(Render* render) {
  const Bool texts = showInfo || showCredits || showFrameNumber || showTimecode || logoMode == ORBELOVP_LOGO_BUILTIN;
  const Bool maskDue = isFish && outsideMode == ORBELOVP_OUTSIDE_MASK;
  if (!maskDue && logoMode == ORBELOVP_LOGO_NONE && !texts) return RENDERRESULT::OK;
  VPBuffer* buffer = render ? render->GetBuffer(VPBUFFER_RGBA, -1) : nullptr;
  if (!buffer) return RENDERRESULT::OUTOFMEMORY;
  // The mask's draw refuses an area without pixels (an eye of a frame one pixel wide) with its
  // line; the logo box and the text square have no size to be taken from such an area.
  if (maskDue) DrawBitmapToVPBuffer(maskBitmap, buffer, workingArea, true);
  if (workingArea.width < 1 || workingArea.height < 1) return RENDERRESULT::OK;
  if (logoMode != ORBELOVP_LOGO_NONE) {
    // The corner square stretched by the frame's aspect, as the texts are.
    AreaRect box = logoBox;
    const Float aspect = workingArea.aspect;
    if (aspect > 1.0) {
      box.SetX1(box.xy2.x - box.width * aspect);
    } else if (aspect < 1.0) {
      box.SetY1(box.xy2.y - box.height / aspect);
    }
    DrawBitmapToVPBuffer(logoBitmap, buffer, box, true);
  }
  if (texts) {
    const Int32 side = static_cast<Int32>(discDiameter);
    OwnedBitmap white;
    {
      AutoAlloc<GeClipMap> canvas;
      if (canvas && canvas->Init(side, side, 32) == IMAGERESULT::OK) {
        canvas->BeginDraw();
        DrawTexts(*this, *canvas);
        canvas->EndDraw();
        white = DrawnCopy(*canvas);
      }
    }
    // The canvas is gone before the copy is whitened, so the copy's pixels are its own.
    if (white) {
      Whiten(*white, side);
      DrawBitmapToVPBuffer(white.get(), buffer, workingArea, false);
    }
  }
  return RENDERRESULT::OK;
}

Bool OrbeloVP::DrawBitmapToVPBuffer(BaseBitmap* bitmap, VPBuffer* buffer, const AreaRect& area, Bool keepResized) {
  if (!buffer) {
    TRACE("OrbeloVP::DrawBitmapToVPBuffer() Invalid VPBuffer");
    return false;
  }
  const Int64 width = buffer->GetInfo(VPGETINFO::XRESOLUTION);
  const Int64 height = buffer->GetInfo(VPGETINFO::YRESOLUTION);
  const Int32 depth = buffer->GetInfo(VPGETINFO::BITDEPTH);
  const Int32 cpp = buffer->GetInfo(VPGETINFO::CPP);
  const Int64 x1 = ClampToInt32(area.xy1.x);
  const Int64 y1 = ClampToInt32(area.xy1.y);
  const Int64 x2 = ClampToInt32(area.xy2.x);
  const Int64 y2 = ClampToInt32(area.xy2.y);
  const Int64 w = x2 - x1 + 1;
  const Int64 h = y2 - y1 + 1;
  if (x1 < 0 || y1 < 0 || x2 >= width || y2 >= height || w < 1 || h < 1) {
    TRACE("OrbeloVP::DrawBitmapToVPBuffer() Invalid area xy1 %ld %ld xy2 %ld %ld > wh %ld %ld", x1, y1, x2, y2, width,
          height);
    return false;
  }
  if (depth != 32 || cpp != 4) {
    ConsolePrint("OrbeloVP::DrawBitmapToVPBuffer() Invalid buffer Bt %ld cpp %ld", Int64{depth}, Int64{cpp});
    return false;
  }
  const Int64 sw = bitmap ? bitmap->GetBw() : 0;
  const Int64 sh = bitmap ? bitmap->GetBh() : 0;
  if (sw == 0 || sh == 0) {
    TRACE("OrbeloVP::DrawBitmapToVPBuffer() Invalid bitmap wh %ld %ld", sw, sh);
    return false;
  }

  const Int32 cols = static_cast<Int32>(w);
  const Int32 rows = static_cast<Int32>(h);
  BaseBitmap* source = bitmap;
  OwnedBitmap resized;
  if (sw != w || sh != h) {
    resized.reset(BaseBitmap::Alloc());
    if (!resized || resized->Init(cols, rows, depth) != IMAGERESULT::OK) return false;
    if (bitmap->GetInternalChannel() && !resized->AddChannel(true, false)) return false;
    bitmap->ScaleBicubic(resized.get(), 0, 0, static_cast<Int32>(sw - 1), static_cast<Int32>(sh - 1), 0, 0, cols - 1,
                         rows - 1);
    TRACE("Resized source %ld %ld > %ld %ld", sw, sh, Int64{resized->GetBw()}, Int64{resized->GetBh()});
    // The next pass of the sequence finds the size right and does not scale again.
    if (keepResized) resized->CopyTo(bitmap);
    source = resized.get();
  }
  const BaseBitmap* alpha = source->GetInternalChannel();

  // Rows apart on the render threads, as the merge. Only the runs whose alpha is not 0 are
  // read from the buffer, blended and written back: the rest would blend to itself, and the
  // texts cover little of the frame.
  const Int32 blocks = RowBlocks(rows);
  const size_t floats = static_cast<size_t>(cols) * static_cast<size_t>(cpp);
  const size_t alphaBytes = alpha ? static_cast<size_t>(cols) * 3 : 0;
  const size_t blockFloats = 2 * floats + (alphaBytes + sizeof(Float32) - 1) / sizeof(Float32);
  const std::unique_ptr<Float32[]> storage(new (std::nothrow) Float32[static_cast<size_t>(blocks) * blockFloats]);
  if (!storage) return false;
  ParallelFor(0, blocks, [&](Int32 block) {
    Float32* from = storage.get() + static_cast<size_t>(block) * blockFloats;
    Float32* to = from + floats;
    UChar* channel = reinterpret_cast<UChar*>(to + floats);
    for (Int32 row = block; row < rows; row += blocks) {
      const Int32 y = static_cast<Int32>(y1) + row;
      const auto blend = [&](Int32 first, Int32 end) {
        const Int32 count = end - first;
        buffer->GetLine(static_cast<Int32>(x1) + first, y, count, to, 32, true);
        for (Int32 i = 0; i < count; ++i) {
          const size_t at = static_cast<size_t>(first + i);
          const Float32* s = from + at * 4;
          Float32* p = to + static_cast<size_t>(i) * 4;
          const Float32 a = alpha ? static_cast<Float32>(channel[at * 3]) / 255.0f : s[0];
          for (int k = 0; k < 3; ++k) p[k] = p[k] * (1.0f - a) + s[k + 1] * a;
          p[3] = std::max(p[3], a);
        }
        buffer->SetLine(static_cast<Int32>(x1) + first, y, count, to, 32, true);
      };
      if (alpha) {
        // The channel's values, a row at a time: red, green and blue each carry it. The
        // source is read only where they are not 0.
        alpha->GetPixelCnt(0, row, cols, channel, 3, COLORMODE::RGB, PIXELCNT::NONE);
        OpaqueRuns(
            cols, [&](Int32 i) { return channel[static_cast<size_t>(i) * 3] == 0; },
            [&](Int32 first, Int32 end) {
              source->GetPixelCnt(first, row, end - first, reinterpret_cast<UChar*>(from + static_cast<size_t>(first) * 4),
                                  16, COLORMODE::ARGBf, PIXELCNT::NONE);
              blend(first, end);
            });
      } else {
        source->GetPixelCnt(0, row, cols, reinterpret_cast<UChar*>(from), 16, COLORMODE::ARGBf, PIXELCNT::NONE);
        OpaqueRuns(cols, [&](Int32 i) { return from[static_cast<size_t>(i) * 4] == 0.0f; }, blend);
      }
    }
  });
  return true;
}

String InformationText(const OrbeloVP& vp) {
  const std::string name = vp.documentName.GetFile().GetStdString();
  // In 64 bits: a document may span every Int32 frame.
  const Int64 frames = Int64{vp.documentMaxTime.GetFrame(vp.frameRate)} - vp.documentMinTime.GetFrame(vp.frameRate) + 1;
  const BaseTime total(vp.documentMaxTime.Get() - vp.documentMinTime.Get());
  std::string text = name.empty() ? "<Document>" : name;
  text += "\nResolution: " + std::to_string(vp.workingArea.width) + " x " + std::to_string(vp.workingArea.height);
  text += "\nTotal Time: " + FormatTimecode(total, vp.frameRate);
  text += "\nTotal Frames: " + FormatFrameNumber(frames);
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.2f", vp.frameRate);
  text += "\nFrame Rate: " + std::string(rate);
  text.append("\n").append(FormatDateTime());
  return String(text);
}

std::string FormatTimecode(const BaseTime& time, Float fps) {
  // Saturating: a time or rate beyond 64 bits shows the nearest limit.
  const Int64 s = ClampToInt64(time.Get());
  const Int64 frames = ClampToInt64(static_cast<Float>(time.GetFrame(fps)) - static_cast<Float>(s) * fps);
  return Filled(s / 60, 3) + ":" + Filled(s % 60, 2) + "." + Filled(frames, 2);
}

std::string FormatFrameNumber(Int64 frame) { return Filled(frame, 6); }

std::string FormatDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return FormatDateTime(std::tm{});
  return FormatDateTime(local);
}

std::string FormatDateTime(const std::tm& local) {
  return Filled(local.tm_mday, 2) + "/" + Filled(local.tm_mon + 1, 2) + "/" + Filled(local.tm_year + 1900, 4) + " " +
         Filled(local.tm_hour, 2) + ":" + Filled(local.tm_min, 2) + ":" + Filled(local.tm_sec, 2);
}

std::vector<String> SplitString(const String& text) {
  std::vector<String> pieces;
  const String separator("\n");
  Int32 start = 0;
  while (true) {
    Int32 p = 0;
    if (!text.FindFirst(separator, &p, start)) {
      pieces.push_back(text.SubStr(start, text.GetLength() - start));
      return pieces;
    }
    pieces.push_back(text.SubStr(start, p - start));
    start = p + 1;
  }
}
