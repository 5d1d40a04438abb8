// Bitmaps of the host SDK: RGBA images kept as bytes or floats.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "c4d_string.h"

enum class IMAGERESULT : Int32 { OK = 1, NOTEXISTING = -1, WRONGTYPE = 2, OUTOFMEMORY = 3, DISKERROR = 4, FILESTRUCT = 5 };
// Pixel layouts of GetPixelCnt/SetPixelCnt: 8-bit RGB, 8-bit ARGB, float RGB, float ARGB.
enum class COLORMODE : Int32 { RGB = 21, ARGB = 22, RGBf = 35, ARGBf = 37 };
enum class PIXELCNT : Int32 { NONE = 0 };

// Zeroed storage for the pixels of a bitmap. Large blocks come straight from the system as
// untouched zero pages, so memory that is never written costs neither time nor RAM; storage
// written whole comes from the heap unzeroed.
template <class T>
class ZeroedPixels {
 public:
  ZeroedPixels() = default;
  // count values, all 0; throws std::bad_alloc when there is no room. For an owner that
  // writes every value before it reads any (writtenWhole) the values are left as the heap
  // gives them: memory freed before is used again instead of being zeroed and faulted in anew.
  explicit ZeroedPixels(size_t count, bool writtenWhole = false);
  ~ZeroedPixels();
  ZeroedPixels(ZeroedPixels&& other) noexcept;
  ZeroedPixels& operator=(ZeroedPixels&& other) noexcept;
  ZeroedPixels(const ZeroedPixels&) = delete;
  ZeroedPixels& operator=(const ZeroedPixels&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  void Release();
  T* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};
// Float RGBA, four floats per pixel.
using FloatPixels = ZeroedPixels<Float32>;
// 8-bit samples: RGBA, four per pixel, or one per pixel for an alpha channel.
using BytePixels = ZeroedPixels<UChar>;

// An image whose pixels are bytes (files with 8-bit samples and the 2D canvas: 4 bytes per
// pixel) or floats (16-bit and float files, images made with a size: 16 bytes per pixel). An
// alpha channel keeps one value per pixel: a byte, or a float for the alpha of a 16-bit or
// float file. Copies share the pixels until one of them is written.
class BaseBitmap {
 public:
  static BaseBitmap* Alloc();
  static void Free(BaseBitmap*& bmp);

  // A black float image of the given size; depth is the bits per pixel it reports (24 or 32
  // for 8-bit channels, 96 or 128 for float channels). A size of 0 x 0 is an empty image.
  IMAGERESULT Init(Int32 width, Int32 height, Int32 depth = 24);
  // Loads a PNG or TIFF file; frame -1 takes the first frame. Files with 8-bit samples stay
  // bytes; the depth is 32 for a file with an alpha channel, else 24. An image larger than
  // the limit tied to the active render settings' frame is refused.
  // On failure the host prints one console line naming the file and the reason.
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

  // For the host: whether the pixels are floats (else bytes, or an empty image).
  Bool HasFloatPixels() const;
  // Float RGBA access for the host: row-major from the top, four floats per pixel; null for
  // an image kept in bytes. The writable one makes the pixels this image's own.
  Float32* GetFloatPixels();
  const Float32* GetFloatPixels() const;
  // For the host: row y as float RGBA (width x 4 values) whatever the storage; false outside.
  Bool GetFloatRow(Int32 y, Float32* rgba) const;
  // For the host: an image of 8-bit RGBA pixels (depth 32) for a caller that writes every
  // byte before reading any; until then their values are undefined.
  IMAGERESULT InitBytes(Int32 width, Int32 height);
  // For the host: the RGBA bytes, row-major from the top; null for float images and channels.
  // Makes the pixels this image's own.
  UChar* GetBytePixels();
  // For the host's render passes: a float image (128 bits) whose every channel is 0, alpha
  // too, without touching its memory.
  IMAGERESULT InitTransparent(Int32 width, Int32 height);
  // For the host: hands the float pixels over (a copy while they are shared, none for a byte
  // image) and leaves an empty 0 x 0 image.
  FloatPixels TakeFloatPixels();
  // For the host: changes whenever the pixels or the internal alpha channel may have changed
  // (a write, a new size, a loaded file), to a number no image had before, so that what was
  // made from the image can tell it is still current.
  UInt64 GetRevision() const;

  // The host's storage of the pixels, and its record of a file loaded before.
  struct Pixels;
  struct LoadedFile;

 private:
  BaseBitmap() = default;
  // Shares the pixels of a file loaded before, while they are held.
  Bool ShareLoaded(const LoadedFile& file);
  // Decodes the file at path, within the host's own image limits.
  IMAGERESULT Load(const std::string& path);
  // The pixels, unshared first when a copy holds them too; null when there is no room.
  Pixels* Own();
  // An opaque channel of this image's size, replacing any there is.
  BaseBitmap* MakeChannel();
  // Zeroed storage of the given kind and size (undefined values for a caller that writes them
  // all), replacing the pixels and the channel; false when there is no room.
  Bool Allocate(Int32 width, Int32 height, Bool bytes, Int32 values, Bool writtenWhole = false);
  // Gives the image a new revision: its pixels change. Render threads write rows of one image
  // at once, so the revision is atomic.
  void Touch();
  std::atomic<UInt64> revision_{0};
  Int32 width_ = 0;
  Int32 height_ = 0;
  Int32 depth_ = 24;
  Int32 values_ = 4;  // values per pixel: 4 (RGBA) or 1 (an alpha channel)
  std::shared_ptr<Pixels> pixels_;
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
