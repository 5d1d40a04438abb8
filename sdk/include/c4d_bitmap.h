// Bitmaps of the host SDK: RGBA images kept as floats.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "c4d_string.h"

enum class IMAGERESULT : Int32 { OK = 1, NOTEXISTING = -1, WRONGTYPE = 2, OUTOFMEMORY = 3, DISKERROR = 4, FILESTRUCT = 5 };
// Pixel layouts of GetPixelCnt/SetPixelCnt: 8-bit RGB, 8-bit ARGB, float RGB, float ARGB.
enum class COLORMODE : Int32 { RGB = 21, ARGB = 22, RGBf = 35, ARGBf = 37 };
enum class PIXELCNT : Int32 { NONE = 0 };

// Float RGBA storage of a bitmap, zeroed. Large blocks come straight from the system as
// untouched zero pages, so memory that is never written costs neither time nor RAM.
class FloatPixels {
 public:
  FloatPixels() = default;
  // count floats, all 0; throws std::bad_alloc when there is no room.
  explicit FloatPixels(size_t count);
  ~FloatPixels();
  FloatPixels(FloatPixels&& other) noexcept;
  FloatPixels& operator=(FloatPixels&& other) noexcept;
  FloatPixels(const FloatPixels&) = delete;
  FloatPixels& operator=(const FloatPixels&) = delete;

  Float32* data() { return data_; }
  const Float32* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Float32* begin() { return data_; }
  Float32* end() { return data_ + size_; }
  const Float32* begin() const { return data_; }
  const Float32* end() const { return data_ + size_; }
  Float32& operator[](size_t i) { return data_[i]; }
  const Float32& operator[](size_t i) const { return data_[i]; }

 private:
  void Release();
  Float32* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

class BaseBitmap {
 public:
  static BaseBitmap* Alloc();
  static void Free(BaseBitmap*& bmp);

  // A black image of the given size; depth is the bits per pixel it reports (24 or 32 for
  // 8-bit channels, 96 or 128 for float channels). A size of 0 x 0 is an empty image.
  IMAGERESULT Init(Int32 width, Int32 height, Int32 depth = 24);
  // Loads a PNG or TIFF file; frame -1 takes the first frame.
  IMAGERESULT Init(const Filename& name, Int32 frame = -1);

  Int32 GetBw() const { return width_; }
  Int32 GetBh() const { return height_; }
  Int32 GetBt() const { return depth_; }

  // 8-bit colour of a pixel; outside the image the answer is black.
  void GetPixel(Int32 x, Int32 y, UInt32* r, UInt32* g, UInt32* b) const;
  void SetPixel(Int32 x, Int32 y, Int32 r, Int32 g, Int32 b);
  // Reads cnt pixels of line y from column x into buffer, inc bytes apart, in the given mode.
  Bool GetPixelCnt(Int32 x, Int32 y, Int32 cnt, UChar* buffer, Int32 inc, COLORMODE mode, PIXELCNT flags) const;
  Bool SetPixelCnt(Int32 x, Int32 y, Int32 cnt, const UChar* buffer, Int32 inc, COLORMODE mode, PIXELCNT flags);
  // Copies size, depth, pixels and the internal alpha channel into dst.
  Bool CopyTo(BaseBitmap* dst) const;
  BaseBitmap* GetClone() const;

  // The internal alpha channel, a second image of the same size whose values (0 to 255) are
  // kept apart from the colour; null when there is none. AddChannel makes it (opaque) or
  // answers the one there is; only internal channels exist, so the flags are not read.
  BaseBitmap* AddChannel(Bool internal, Bool straight);
  BaseBitmap* GetInternalChannel() const { return alpha_.get(); }
  // A channel's value at a pixel; without a channel, or outside the image, 255 (opaque).
  void GetAlphaPixel(const BaseBitmap* channel, Int32 x, Int32 y, UInt16* value) const;
  // Values are clamped to 0 to 255; writes outside the image go nowhere.
  void SetAlphaPixel(BaseBitmap* channel, Int32 x, Int32 y, Int32 value);
  // Scales the source rectangle (inclusive corners) of this image onto the destination
  // rectangle of dst with the Catmull-Rom filter, colour and alpha, and the internal alpha
  // channel when both images have one; the aspect is not kept. False when a rectangle leaves
  // its image.
  Bool ScaleBicubic(BaseBitmap* dst, Int32 src_xmin, Int32 src_ymin, Int32 src_xmax, Int32 src_ymax,
                    Int32 dst_xmin, Int32 dst_ymin, Int32 dst_xmax, Int32 dst_ymax) const;

  // Float RGBA access for the host: row-major from the top, four floats per pixel.
  Float32* GetFloatPixels() { return pixels_.data(); }
  const Float32* GetFloatPixels() const { return pixels_.data(); }
  // For the host's render passes: a float image (128 bits) whose every channel is 0, alpha
  // too, without touching its memory.
  IMAGERESULT InitTransparent(Int32 width, Int32 height);
  // For the host: hands the pixels over and leaves an empty 0 x 0 image.
  FloatPixels TakeFloatPixels();

 private:
  BaseBitmap() = default;
  // An opaque channel of this image's size, replacing any there is.
  BaseBitmap* MakeChannel();
  Int32 width_ = 0;
  Int32 height_ = 0;
  Int32 depth_ = 24;
  FloatPixels pixels_;
  std::unique_ptr<BaseBitmap> alpha_;
};

// Owns one object made by T::Alloc and frees it with T::Free.
template <class T>
class AutoAlloc {
 public:
  AutoAlloc() : p_(T::Alloc()) {}
  AutoAlloc(const AutoAlloc&) = delete;
  AutoAlloc& operator=(const AutoAlloc&) = delete;
  ~AutoAlloc() {
    if (p_) T::Free(p_);
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }
  // Hands the object to the caller.
  T* Release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_;
};

// A bitmap loaded from a file, freed when the holder goes away.
class AutoBitmap {
 public:
  explicit AutoBitmap(const Filename& name, Float pixelRatio = 1.0);
  AutoBitmap(const AutoBitmap&) = delete;
  AutoBitmap& operator=(const AutoBitmap&) = delete;
  ~AutoBitmap();
  operator BaseBitmap*() const { return bmp_; }
  BaseBitmap* Get() const { return bmp_; }

 private:
  BaseBitmap* bmp_ = nullptr;
};
