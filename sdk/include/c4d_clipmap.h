// The host SDK's 2D canvas: an RGBA image to draw text on.
#pragma once

#include <memory>

#include "c4d_bitmap.h"
#include "c4d_gedata.h"

// The host's default fonts: 0 a proportional face, 1 a monospaced one.
enum class GE_FONT_DEFAULT : Int32 { SYSTEM = 0, MONOSPACED = 1 };

class GeClipMap {
 public:
  static GeClipMap* Alloc();
  static void Free(GeClipMap*& map);
  ~GeClipMap();
  GeClipMap(const GeClipMap&) = delete;
  GeClipMap& operator=(const GeClipMap&) = delete;

  // An opaque black canvas of width x height; bits must be 32.
  IMAGERESULT Init(Int32 width, Int32 height, Int32 bits);
  // Drawing happens between the two; EndDraw brings the bitmap up to date.
  void BeginDraw();
  void EndDraw();
  void SetColor(Int32 r, Int32 g, Int32 b, Int32 a = 255);

  // Fills font with the description of the host's default font of that kind; false when
  // the host has no such font.
  static Bool GetDefaultFont(GE_FONT_DEFAULT kind, BaseContainer* font);
  // The font to draw with, size in pixels (0 keeps the size); false when the description
  // names no font the host has or the size is not finite or exceeds the canvas's longer side,
  // and the canvas keeps its font.
  Bool SetFont(const BaseContainer* font, Float size = 0.0);
  // Pixels from the top of a text line to the top of the next, and a text's advance.
  Int32 GetTextHeight() const;
  Int32 GetTextWidth(const String& text) const;
  // Draws one line of text whose line box has its top left corner at (x, y).
  void TextAt(Int32 x, Int32 y, const String& text);

  // The canvas as a bitmap of its size, owned by the canvas; null before Init.
  BaseBitmap* GetBitmap();

  struct Canvas;

 private:
  GeClipMap();
  std::unique_ptr<Canvas> canvas_;
};
