// Bitmaps: float RGBA pixels with 8-bit and float line access.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include <stb_image_resize.h>

#include "c4d.h"
#include "document_file.h"
#include "image_io.h"

namespace {

// The first test is also false for NaN, so NaN, zero and negatives give 0; values in between round
// to nearest, so 0.5 gives lround(127.5) = 128.
UChar ToByte(Float32 v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<UChar>(std::lround(v * 255.0f));
}

// Out-of-range inputs are clamped first: 300 reads as 1.0, -5 as 0.0.
Float32 FromByte(Int32 v) { return static_cast<Float32>(std::clamp(v, 0, 255)) / 255.0f; }

// Bytes one pixel takes in a mode; 0 for an unknown mode.
Int32 PixelBytes(COLORMODE mode) {
  // Only a zero result matters here: the line calls refuse a mode this switch does not list.
  switch (mode) {
    case COLORMODE::RGB:
      return 3;
    case COLORMODE::ARGB:
      return 4;
    case COLORMODE::RGBf:
      return 12;
    case COLORMODE::ARGBf:
      return 16;
  }
  return 0;
}

// Blocks from this size on are mapped from the system: its pages arrive zeroed and cost
// nothing until first written. Smaller ones come from the heap.
constexpr size_t kMappedBytes = size_t{1} << 20;

}  // namespace

// Storage is zeroed on both paths. The overflow test throws before count * 4 could wrap. With
// 4-byte floats, 262144 values (1 MiB) and more are mapped, fewer come from calloc; a zero count
// allocates nothing.
FloatPixels::FloatPixels(size_t count) : size_(count) {
  if (count == 0) return;
  if (count > std::numeric_limits<size_t>::max() / sizeof(Float32)) throw std::bad_alloc();
  const size_t bytes = count * sizeof(Float32);
  if (bytes >= kMappedBytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<Float32*>(p);
    mapped_ = true;
  } else {
    data_ = static_cast<Float32*>(std::calloc(count, sizeof(Float32)));
    if (!data_) throw std::bad_alloc();
  }
}

FloatPixels::~FloatPixels() { Release(); }

// The source is left empty, so its destructor releases nothing.
FloatPixels::FloatPixels(FloatPixels&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

// Self-move is skipped, since Release would free the storage it is about to keep.
FloatPixels& FloatPixels::operator=(FloatPixels&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

// munmap needs the mapped length, derived from size_, so size_ must stay what the constructor set
// while the block is mapped.
void FloatPixels::Release() {
  if (mapped_) {
    munmap(data_, size_ * sizeof(Float32));
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

// Returns null rather than throwing when memory runs out.
BaseBitmap* BaseBitmap::Alloc() { return new (std::nothrow) BaseBitmap(); }

// Nulls the caller's pointer, so a second Free deletes nothing.
void BaseBitmap::Free(BaseBitmap*& bmp) {
  delete bmp;
  bmp = nullptr;
}

// Four zeroed floats per pixel give transparent black. The limit of max / 16 covers four values of
// four bytes each. The new pixels are assigned only once made, so a failed allocation keeps the
// old pixels and size; a success drops any alpha channel.
IMAGERESULT BaseBitmap::InitTransparent(Int32 width, Int32 height) {
  if (width < 0 || height < 0) return IMAGERESULT::OUTOFMEMORY;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (count > std::numeric_limits<size_t>::max() / 16) return IMAGERESULT::OUTOFMEMORY;
  try {
    pixels_ = FloatPixels(count * 4);
  } catch (const std::bad_alloc&) {
    return IMAGERESULT::OUTOFMEMORY;
  }
  width_ = width;
  height_ = height;
  depth_ = 128;
  alpha_.reset();
  return IMAGERESULT::OK;
}

// The bitmap reads as 0 x 0 afterwards, so no pixel call indexes the moved-out storage.
FloatPixels BaseBitmap::TakeFloatPixels() {
  width_ = 0;
  height_ = 0;
  return std::move(pixels_);
}

// Sets every alpha to 1.0, giving opaque black; the caller's depth replaces the 128 that
// InitTransparent set.
IMAGERESULT BaseBitmap::Init(Int32 width, Int32 height, Int32 depth) {
  const IMAGERESULT result = InitTransparent(width, height);
  if (result != IMAGERESULT::OK) return result;
  for (size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 1.0f;
  depth_ = depth;
  return IMAGERESULT::OK;
}

IMAGERESULT BaseBitmap::Init(const Filename& name, Int32) {
  // A relative name is looked for in the active document's folder, as scene files refer to
  // their images.
  const std::string path = host::ResolveDocumentFile(name, GetActiveDocument());
  std::error_code ec;
  // A missing path and anything but a regular file both give NOTEXISTING; a file ReadImage cannot
  // read gives WRONGTYPE.
  if (!std::filesystem::is_regular_file(path, ec)) return IMAGERESULT::NOTEXISTING;
  host::Image image;
  std::string error;
  if (!host::ReadImage(path, image, error)) return IMAGERESULT::WRONGTYPE;
  const size_t count = image.IsBytes() ? image.rgba8.size() : image.rgbaF.size();
  try {
    pixels_ = FloatPixels(count);
  } catch (const std::bad_alloc&) {
    return IMAGERESULT::OUTOFMEMORY;
  }
  // Converted straight into the bitmap's own storage.
  Float32* out = pixels_.data();
  if (image.IsBytes()) {
    for (size_t i = 0; i < count; ++i) out[i] = host::kByteToFloat[image.rgba8[i]];
  } else {
    std::copy(image.rgbaF.begin(), image.rgbaF.end(), out);
  }
  bool alpha = false;
  // The scan stops at the first alpha that is not exactly 1.0.
  for (size_t i = 3; i < count && !alpha; i += 4) alpha = out[i] != 1.0f;
  width_ = image.width;
  height_ = image.height;
  depth_ = alpha ? 32 : 24;
  alpha_.reset();
  // The file's alpha becomes the internal channel as well.
  if (alpha) {
    // MakeChannel's 1.0 fill stays only in the channel's own alpha; its red, green and blue take
    // the file's alpha, and GetAlphaPixel reads the red.
    if (!MakeChannel()) return IMAGERESULT::OUTOFMEMORY;
    Float32* channel = alpha_->pixels_.data();
    for (size_t i = 0; i < count; i += 4) std::fill_n(channel + i, 3, out[i + 3]);
  }
  return IMAGERESULT::OK;
}

// Outside the bitmap each requested byte is 0; a null pointer is skipped.
void BaseBitmap::GetPixel(Int32 x, Int32 y, UInt32* r, UInt32* g, UInt32* b) const {
  const bool inside = x >= 0 && y >= 0 && x < width_ && y < height_;
  const Float32* p = inside ? &pixels_[(static_cast<size_t>(y) * width_ + x) * 4] : nullptr;
  if (r) *r = p ? ToByte(p[0]) : 0;
  if (g) *g = p ? ToByte(p[1]) : 0;
  if (b) *b = p ? ToByte(p[2]) : 0;
}

// Alpha is left as it is; coordinates outside the bitmap are ignored.
void BaseBitmap::SetPixel(Int32 x, Int32 y, Int32 r, Int32 g, Int32 b) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Float32* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
  p[0] = FromByte(r);
  p[1] = FromByte(g);
  p[2] = FromByte(b);
}

// Reads part of one row: x plus cnt may not pass the width, so at x = 10 in a bitmap 100 wide cnt
// goes up to 90. inc is the byte step between pixels in the buffer. The A modes put alpha first;
// float modes copy the values unclamped.
Bool BaseBitmap::GetPixelCnt(Int32 x, Int32 y, Int32 cnt, UChar* buffer, Int32 inc, COLORMODE mode,
                             PIXELCNT) const {
  if (!buffer || PixelBytes(mode) == 0 || y < 0 || y >= height_ || x < 0 || cnt < 0 || cnt > width_ - x) return false;
  for (Int32 i = 0; i < cnt; ++i) {
    const Float32* p = &pixels_[(static_cast<size_t>(y) * width_ + x + i) * 4];
    UChar* out = buffer + static_cast<std::ptrdiff_t>(i) * inc;
    switch (mode) {
      case COLORMODE::RGB:
        for (int c = 0; c < 3; ++c) out[c] = ToByte(p[c]);
        break;
      case COLORMODE::ARGB:
        out[0] = ToByte(p[3]);
        for (int c = 0; c < 3; ++c) out[c + 1] = ToByte(p[c]);
        break;
      case COLORMODE::RGBf:
        std::memcpy(out, p, 3 * sizeof(Float32));
        break;
      case COLORMODE::ARGBf:
        std::memcpy(out, p + 3, sizeof(Float32));
        std::memcpy(out + sizeof(Float32), p, 3 * sizeof(Float32));
        break;
    }
  }
  return true;
}

// RGB and RGBf leave alpha unchanged; byte values are clamped by FromByte.
Bool BaseBitmap::SetPixelCnt(Int32 x, Int32 y, Int32 cnt, const UChar* buffer, Int32 inc, COLORMODE mode, PIXELCNT) {
  if (!buffer || PixelBytes(mode) == 0 || y < 0 || y >= height_ || x < 0 || cnt < 0 || cnt > width_ - x) return false;
  for (Int32 i = 0; i < cnt; ++i) {
    Float32* p = &pixels_[(static_cast<size_t>(y) * width_ + x + i) * 4];
    const UChar* in = buffer + static_cast<std::ptrdiff_t>(i) * inc;
    switch (mode) {
      case COLORMODE::RGB:
        for (int c = 0; c < 3; ++c) p[c] = FromByte(in[c]);
        break;
      case COLORMODE::ARGB:
        p[3] = FromByte(in[0]);
        for (int c = 0; c < 3; ++c) p[c] = FromByte(in[c + 1]);
        break;
      case COLORMODE::RGBf:
        std::memcpy(p, in, 3 * sizeof(Float32));
        break;
      case COLORMODE::ARGBf:
        std::memcpy(p + 3, in, sizeof(Float32));
        std::memcpy(p, in + sizeof(Float32), 3 * sizeof(Float32));
        break;
    }
  }
  return true;
}

// Makes the pixel copy and the channel copy before touching dst, so on any failure dst is left as
// it was. The copy is deep: afterwards the two bitmaps share no storage.
Bool BaseBitmap::CopyTo(BaseBitmap* dst) const {
  if (!dst) return false;
  if (dst == this) return true;
  FloatPixels copy;
  try {
    copy = FloatPixels(pixels_.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!copy.empty()) std::memcpy(copy.data(), pixels_.data(), pixels_.size() * sizeof(Float32));
  std::unique_ptr<BaseBitmap> channel;
  if (alpha_) {
    channel.reset(Alloc());
    if (!channel || !alpha_->CopyTo(channel.get())) return false;
  }
  dst->width_ = width_;
  dst->height_ = height_;
  dst->depth_ = depth_;
  dst->pixels_ = std::move(copy);
  dst->alpha_ = std::move(channel);
  return true;
}

BaseBitmap* BaseBitmap::GetClone() const {
  BaseBitmap* clone = Alloc();
  if (clone) CopyTo(clone);
  return clone;
}

// The new channel is all 1.0, every value included, and replaces any channel the bitmap had.
BaseBitmap* BaseBitmap::MakeChannel() {
  std::unique_ptr<BaseBitmap> channel(Alloc());
  if (!channel || channel->Init(width_, height_, 8) != IMAGERESULT::OK) return nullptr;
  std::fill(channel->pixels_.begin(), channel->pixels_.end(), 1.0f);
  alpha_ = std::move(channel);
  return alpha_.get();
}

// An existing channel is returned as it is, so its values survive.
BaseBitmap* BaseBitmap::AddChannel(Bool, Bool) { return alpha_ ? alpha_.get() : MakeChannel(); }

// Reads the channel's red as a byte; without a channel, or outside it, the value is 255.
void BaseBitmap::GetAlphaPixel(const BaseBitmap* channel, Int32 x, Int32 y, UInt16* value) const {
  if (!value) return;
  UInt32 v = 255;
  if (channel && x >= 0 && y >= 0 && x < channel->width_ && y < channel->height_) channel->GetPixel(x, y, &v, nullptr, nullptr);
  *value = static_cast<UInt16>(v);
}

// Writes the same value into red, green and blue of the channel.
void BaseBitmap::SetAlphaPixel(BaseBitmap* channel, Int32 x, Int32 y, Int32 value) {
  if (channel) channel->SetPixel(x, y, value, value, value);
}

// The bounds are inclusive: a source 0..99 is 100 pixels wide. The strides handed to the resize
// are in bytes, four floats per pixel.
Bool BaseBitmap::ScaleBicubic(BaseBitmap* dst, Int32 src_xmin, Int32 src_ymin, Int32 src_xmax, Int32 src_ymax,
                              Int32 dst_xmin, Int32 dst_ymin, Int32 dst_xmax, Int32 dst_ymax) const {
  const auto inside = [](const BaseBitmap& b, Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
    return x1 >= 0 && y1 >= 0 && x1 <= x2 && y1 <= y2 && x2 < b.width_ && y2 < b.height_;
  };
  if (!dst || dst == this || !inside(*this, src_xmin, src_ymin, src_xmax, src_ymax) ||
      !inside(*dst, dst_xmin, dst_ymin, dst_xmax, dst_ymax)) {
    return false;
  }
  const auto scale = [&](const BaseBitmap& from, BaseBitmap& to) {
    const Float32* in = from.pixels_.data() + (static_cast<size_t>(src_ymin) * from.width_ + src_xmin) * 4;
    Float32* out = to.pixels_.data() + (static_cast<size_t>(dst_ymin) * to.width_ + dst_xmin) * 4;
    // Colour and alpha are filtered alike: the alpha is not a weight of the colour.
    return stbir_resize_float_generic(in, src_xmax - src_xmin + 1, src_ymax - src_ymin + 1,
                                      from.width_ * 4 * static_cast<int>(sizeof(Float32)), out,
                                      dst_xmax - dst_xmin + 1, dst_ymax - dst_ymin + 1,
                                      to.width_ * 4 * static_cast<int>(sizeof(Float32)), 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                      STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR,
                                      nullptr) != 0;
  };
  if (!scale(*this, *dst)) return false;
  // The alpha channels are scaled only when both bitmaps have one; otherwise dst's channel, if
  // any, is left unchanged.
  if (alpha_ && dst->alpha_) return scale(*alpha_, *dst->alpha_);
  return true;
}

// On a failed load the bitmap is freed, leaving bmp_ null.
AutoBitmap::AutoBitmap(const Filename& name, Float) : bmp_(BaseBitmap::Alloc()) {
  if (bmp_ && bmp_->Init(name) != IMAGERESULT::OK) BaseBitmap::Free(bmp_);
}

AutoBitmap::~AutoBitmap() { BaseBitmap::Free(bmp_); }
