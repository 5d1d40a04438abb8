#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace host {

// Linear RGBA pixels, straight (not premultiplied) alpha.
struct FloatImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // width * height * 4, row-major from the top
};

// Storage of at least this many bytes that asks for them is aligned to and backed by 2 MiB
// pages where the system offers them: a decoded panorama then costs a few dozen page faults, not
// thousands.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
void* AllocatePixels(std::size_t bytes);
void FreePixels(void* pixels, std::size_t bytes) noexcept;

// An allocator whose resize leaves new numbers unset instead of zeroing them, for storage a
// decoder overwrites whole: its pages are first touched by the pixels themselves. Huge pages
// suit storage that is filled whole, an image's pixels; a buffer sized for the worst case and
// filled in part (a compressed strip) stays on small pages, which cost only what is touched.
template <typename T, bool kHugePages = false>
struct UninitialisedAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U, kHugePages>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U, kHugePages>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if constexpr (kHugePages) return static_cast<T*>(AllocatePixels(n * sizeof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* at, [[maybe_unused]] std::size_t n) noexcept {
    if constexpr (kHugePages) {
      FreePixels(at, n * sizeof(T));
    } else {
      ::operator delete(at);
    }
  }

  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(at)) U;
    } else {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  }
};
template <typename T>
using PixelVector = std::vector<T, UninitialisedAllocator<T>>;
// An image's pixels, on huge pages.
template <typename T>
using ImagePixels = std::vector<T, UninitialisedAllocator<T, true>>;

// RGBA pixels as the file holds them, straight alpha, row-major from the top: bytes for files
// with 8-bit samples, floats for 16-bit and float samples. Exactly one of the two holds
// width * height * 4 values; the other is empty. A byte b stands for b / 255.0f.
struct Image {
  int width = 0;
  int height = 0;
  ImagePixels<std::uint8_t> rgba8;
  ImagePixels<float> rgbaF;
  bool hasAlpha = false;  // the file has an alpha channel, opaque or not

  bool IsBytes() const { return !rgba8.empty(); }
  // True when one storage holds exactly width * height * 4 values and the other none.
  bool IsValid() const {
    if (width <= 0 || height <= 0) return false;
    const std::size_t values = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    return (rgba8.size() == values && rgbaF.empty()) || (rgbaF.size() == values && rgba8.empty());
  }
};

// b / 255.0f for every byte b: what an 8-bit sample stands for.
inline constexpr std::array<float, 256> kByteToFloat = [] {
  std::array<float, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i) / 255.0f;
  return table;
}();

// Rows of float RGBA to write. row(y, scratch) answers a pointer to row y's width * 4 floats;
// it may fill scratch (width * 4 floats, given by the writer) and answer scratch.data(). The
// writer asks for every row once, from the top, unless inMemory. A null pointer fails the write.
struct ImageRows {
  int width = 0;
  int height = 0;
  std::function<const float*(int y, std::vector<float>& scratch)> row;
  // True when row only looks up pixels held in memory: it may then be asked for any row, more
  // than once and from several threads at once, and the PNG writer compresses strips of rows
  // in parallel and leaves out an alpha channel that is opaque everywhere.
  bool inMemory = false;
  // True when every pixel is opaque, as the caller knows: writers then take each alpha as 1
  // without reading it (the rows' alpha samples may hold anything), and the PNG writer leaves
  // the alpha channel out.
  bool opaque = false;
};

// The largest image the host reads, writes or renders: 2^28 pixels (16384 x 16384, 4 GiB as
// float RGBA), and no side longer than 65536. Check a size here before allocating for it.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;
inline constexpr std::int64_t kMaxImageSide = 65536;

// Empty when a width x height image (both positive) is within the limits above and has at most
// maxPixels pixels, else the reason, naming the limit that failed: "70000x1 pixels exceed the
// limit of 65536 pixels per side", "20000x20000 pixels exceed the limit of 268435456 pixels".
std::string ImageSizeProblem(std::int64_t width, std::int64_t height, std::int64_t maxPixels = kMaxImagePixels);

// Reads a PNG or TIFF file, recognised by its signature. 8-bit samples stay bytes (8-bit PNG
// of any colour type, 8-bit TIFF, and what libtiff's RGBA reader gives for other TIFF
// layouts); 16-bit samples map to 0..1 as floats, float TIFF samples are kept as they are.
// Gray is replicated to RGB and a missing alpha channel reads as 1. Premultiplied alpha is
// divided out, so such files read as floats. Anything but a regular file is refused without
// waiting on it, and so is a size the file's data cannot hold or one beyond the limits above or
// maxPixels, judged before the pixels are decoded. A PNG is read up to its last row: surplus
// image data after it is not inflated but ignored. Infinite and NaN float samples read as 0.
// On failure answers false and sets error to one line naming the file and the reason; out is
// then untouched.
bool ReadImage(const std::string& path, Image& out, std::string& error, std::int64_t maxPixels = kMaxImagePixels);
// The same, with every sample as a float.
bool ReadImage(const std::string& path, FloatImage& out, std::string& error);
// ReadImage's reading of a PNG with libpng alone, without the quick decoder that takes the usual
// layouts first: what that decoder must agree with. Once the last row is decoded no more image
// data is read: surplus data after the image is ignored, and so is the rest of the file.
bool ReadPngWithLibpng(const std::string& path, Image& out, std::string& error);

// Writes by extension: .png as 8-bit RGBA (clamped to 0..1, NaN as 0, rounded half up; RGB
// when rows in memory are opaque everywhere), .tif/.tiff as 32-bit float RGBA (values kept
// exactly). A FloatImage's rows are in memory. Any other extension answers false
// with an error line. The file is replaced only once it is complete, so a failed write leaves
// the previous file as it was.
bool WriteImage(const std::string& path, const ImageRows& image, std::string& error);
bool WriteImage(const std::string& path, const FloatImage& image, std::string& error);
// Whether WriteImage takes the name's extension; false with its error line when not, so a
// caller can refuse the name before making the image.
bool CheckImageName(const std::string& path, std::string& error);

}  // namespace host
