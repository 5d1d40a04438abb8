// Bitmaps: RGBA pixels as bytes or floats, shared between copies until one is written, with
// 8-bit and float line access.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <stb_image_resize.h>

#include "c4d.h"
#include "c4d_parallel.h"
#include "document_file.h"
#include "host.h"
#include "image_io.h"

// Either floats or bytes hold the values and the other stays empty; a bitmap and its copies point
// at one Pixels through a shared_ptr until Own gives a writer its own.
struct BaseBitmap::Pixels {
  FloatPixels floats;
  BytePixels bytes;
  bool loaded = false;  // a file's pixels, which later loads of the file share: never written
};

namespace {

UChar ToByte(Float32 v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<UChar>(std::lround(v * 255.0f));
}

// These overloads let the templated loops convert either storage type the same way, with no branch
// on the type.
UChar ToByteOf(UChar v) { return v; }
UChar ToByteOf(Float32 v) { return ToByte(v); }
Float32 ToFloatOf(UChar v) { return host::kByteToFloat[v]; }
Float32 ToFloatOf(Float32 v) { return v; }
// Goes through memcpy, since a float's position in the caller's buffer may be unaligned.
void StoreFloat(UChar* out, Float32 v) { std::memcpy(out, &v, sizeof v); }

UChar ClampByte(Int32 v) { return static_cast<UChar>(std::clamp(v, 0, 255)); }

// Clamps before the table lookup, so every Int32 lands on one of its 256 entries.
Float32 FromByte(Int32 v) { return host::kByteToFloat[ClampByte(v)]; }

// A bicubic scale of a w x h rectangle of n values per pixel to dw x dh.
struct ScaleArea {
  // n is 4 for colour storage and 1 for an alpha channel.
  Int32 w, h, dw, dh, n;
};

// Source rows a strip reads: past its ends, a strip runs in one plain resize of the whole.
constexpr Int64 kStripSourceRows = 128;
// 4 << 20 is 4194304 values; an area whose source and target both stay at or under it is scaled in
// one piece.
constexpr size_t kWholeScaleValues = size_t{4} << 20;

// Scales with Catmull-Rom in strips of target rows on the host's threads. Each strip takes as
// floats only the source rows its filter reaches, so a large byte image never exists as floats
// at full size. An image small enough is scaled in one piece.
template <class Source, class Target>
bool ScaleInStrips(const ScaleArea& a, const Source* source, size_t sourceRow, Target* target, size_t targetRow) {
  const size_t sourceValues = static_cast<size_t>(a.w) * a.h * a.n;
  const size_t targetValues = static_cast<size_t>(a.dw) * a.dh * a.n;
  // Example: a 2000 x 1000 RGBA source scaled to 1000 x 500 has 8 million source values, so it
  // goes in strips: ceil(1000 / 128) = 8 of them. The clamp keeps strips from outnumbering target
  // rows.
  const bool whole = a.h <= kStripSourceRows || (sourceValues <= kWholeScaleValues && targetValues <= kWholeScaleValues);
  const Int64 strips = whole ? 1 : std::clamp<Int64>((a.h + kStripSourceRows - 1) / kStripSourceRows, 1, a.dh);
  const float xScale = static_cast<float>(a.dw) / static_cast<float>(a.w);
  const float yScale = static_cast<float>(a.dh) / static_cast<float>(a.h);
  // The filter reaches two source pixels each way when enlarging, two target pixels when
  // shrinking; a few rows more keep the strip's clamped edges out of its rows.
  const Int64 margin = static_cast<Int64>(std::ceil(2.0 * std::max(1.0, double(a.h) / a.dh))) + 4;
  // Atomic because strips run on several threads and any of them can fail.
  std::atomic<bool> ok{true};
  const auto strip = [&](Int32 s) {
    // Strip s covers target rows first up to, not including, end; in the example strip 1 is 500 *
    // 1 / 8 = 62 to 125.
    const Int32 first = static_cast<Int32>(Int64{a.dh} * s / strips);
    const Int32 end = static_cast<Int32>(Int64{a.dh} * (s + 1) / strips);
    // Source rows those target rows reach, widened by the margin and clamped to the image: for
    // strip 1, floor(62 / 0.5) - 8 = 116 to ceil(125 / 0.5) + 8 = 258.
    const Int32 r0 = static_cast<Int32>(std::max<Int64>(0, Int64(std::floor(first / yScale)) - margin));
    const Int32 r1 = static_cast<Int32>(std::min<Int64>(a.h, Int64(std::ceil(end / yScale)) + margin));
    const size_t rowValues = static_cast<size_t>(a.w) * a.n;
    std::vector<Float32> in;
    const Float32* input = nullptr;
    int inputStride = static_cast<int>(rowValues * sizeof(Float32));
    // A float source is read in place with its own row stride; a byte source has only rows r0 to
    // r1 converted into a packed float buffer.
    if constexpr (std::is_same_v<Source, Float32>) {
      input = source + static_cast<size_t>(r0) * sourceRow;
      inputStride = static_cast<int>(sourceRow * sizeof(Float32));
    } else {
      in.resize(static_cast<size_t>(r1 - r0) * rowValues);
      for (Int32 y = r0; y < r1; ++y) {
        const Source* row = source + static_cast<size_t>(y) * sourceRow;
        std::transform(row, row + rowValues, in.begin() + static_cast<std::ptrdiff_t>((y - r0) * rowValues),
                       [](Source v) { return ToFloatOf(v); });
      }
      input = in.data();
    }
    const size_t outValues = static_cast<size_t>(a.dw) * a.n;
    std::vector<Float32> scaled;
    Float32* output = nullptr;
    int outputStride = static_cast<int>(outValues * sizeof(Float32));
    // A float target is written in place from row first; a byte target is scaled into a temporary
    // and rounded to bytes below.
    if constexpr (std::is_same_v<Target, Float32>) {
      output = target + static_cast<size_t>(first) * targetRow;
      outputStride = static_cast<int>(targetRow * sizeof(Float32));
    } else {
      scaled.resize(static_cast<size_t>(end - first) * outValues);
      output = scaled.data();
    }
    // In one piece, first is 0, end is dh and the rows span 0 to h, so the plain resize covers
    // everything. A strip uses the full image's scales and an offset that puts its output row 0
    // where target row first falls relative to source row r0, so each strip continues the one
    // whole scale.
    const int done =
        whole ? stbir_resize_float_generic(input, a.w, a.h, inputStride, output, a.dw, a.dh, outputStride, a.n,
                                           STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                           STBIR_COLORSPACE_LINEAR, nullptr)
              : stbir_resize_subpixel(input, a.w, r1 - r0, inputStride, output, a.dw, end - first, outputStride,
                                      STBIR_TYPE_FLOAT, a.n, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                      STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_FILTER_CATMULLROM,
                                      STBIR_COLORSPACE_LINEAR, nullptr, xScale, yScale, 0.0f,
                                      static_cast<float>(first) - static_cast<float>(r0) * yScale);
    // A failed strip ends only itself; ok turns false and the whole call reports failure.
    if (done == 0) {
      ok = false;
      return;
    }
    if constexpr (!std::is_same_v<Target, Float32>) {
      for (Int32 y = first; y < end; ++y) {
        const Float32* row = scaled.data() + static_cast<size_t>(y - first) * outValues;
        std::transform(row, row + outValues, target + static_cast<size_t>(y) * targetRow, ToByte);
      }
    }
  };
  // A single strip runs on the calling thread.
  if (strips == 1) {
    strip(0);
  } else {
    ParallelFor(0, static_cast<Int32>(strips), strip);
  }
  return ok;
}

// Bytes one pixel takes in a mode; 0 for an unknown mode.
Int32 PixelBytes(COLORMODE mode) {
  // Only a zero result matters here: it makes the line calls refuse an unknown mode.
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

// A file's identity on disk: a file changed since it was loaded is loaded again.
struct FileStamp {
  // Device and inode name the file; size and modification time in nanoseconds tell a rewritten
  // file from the one loaded.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  bool operator==(const FileStamp&) const = default;
};

// Fails for a path that cannot be stat'ed or is no regular file, which then bypasses the cache.
// The time is seconds times 10^9 plus nanoseconds: 2 s and 5 ns give 2000000005.
bool StampOf(const std::string& path, FileStamp& stamp) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp = {info.st_dev, info.st_ino, info.st_size,
           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  return true;
}

}  // namespace

// Pixels of the files loaded so far, while some bitmap still holds them: every tag loads the
// same icons, which then cost memory once.
struct BaseBitmap::LoadedFile {
  // The weak pointers keep no pixels alive: once the last bitmap drops them, the entry is stale.
  FileStamp stamp;
  Int32 width = 0;
  Int32 height = 0;
  Int32 depth = 24;
  std::weak_ptr<BaseBitmap::Pixels> colour;
  std::weak_ptr<BaseBitmap::Pixels> alpha;  // expired and unused for a file without a channel
  // Tells a file without a channel from one whose channel pixels have expired.
  bool channel = false;
};

namespace {

// One lock guards the map below; Init holds it around each lookup and each insertion.
std::mutex& LoadedFilesLock() {
  static std::mutex lock;
  return lock;
}

// Keyed by the resolved path, so two names for one file in the same folder share an entry.
std::map<std::string, BaseBitmap::LoadedFile>& LoadedFiles() {
  static std::map<std::string, BaseBitmap::LoadedFile> files;
  return files;
}

// An empty source leaves the target as it was. The allocation can throw std::bad_alloc, which Own
// catches.
template <class T>
void CopyValues(ZeroedPixels<T>& to, const ZeroedPixels<T>& from) {
  if (from.empty()) return;
  to = ZeroedPixels<T>(from.size());
  std::memcpy(to.data(), from.data(), from.size() * sizeof(T));
}

}  // namespace

// writtenWhole takes uninitialised memory from malloc, for a caller that writes every value;
// otherwise the block is zeroed, by mmap from 1 MiB on or by calloc below that.
template <class T>
ZeroedPixels<T>::ZeroedPixels(size_t count, bool writtenWhole) : size_(count) {
  if (count == 0) return;
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
  const size_t bytes = count * sizeof(T);
  if (writtenWhole) {
    data_ = static_cast<T*>(std::malloc(bytes));
    if (!data_) throw std::bad_alloc();
  } else if (bytes >= kMappedBytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    mapped_ = true;
  } else {
    data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (!data_) throw std::bad_alloc();
  }
}

template <class T>
ZeroedPixels<T>::~ZeroedPixels() {
  Release();
}

template <class T>
ZeroedPixels<T>::ZeroedPixels(ZeroedPixels&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

template <class T>
ZeroedPixels<T>& ZeroedPixels<T>::operator=(ZeroedPixels&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

template <class T>
void ZeroedPixels<T>::Release() {
  if (mapped_) {
    munmap(data_, size_ * sizeof(T));
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

// Explicit instantiation makes both storage types, float and byte, available to other files from
// the definitions here.
template class ZeroedPixels<Float32>;
template class ZeroedPixels<UChar>;

BaseBitmap* BaseBitmap::Alloc() { return new (std::nothrow) BaseBitmap(); }

void BaseBitmap::Free(BaseBitmap*& bmp) {
  delete bmp;
  bmp = nullptr;
}

// values is the count per pixel. The limit of max / 16 covers four values of four bytes. A new
// Pixels replaces the pointer, so bitmaps that shared the old ones keep them; a failed allocation
// changes nothing. A success drops any channel and takes a new revision.
Bool BaseBitmap::Allocate(Int32 width, Int32 height, Bool bytes, Int32 values, Bool writtenWhole) {
  if (width < 0 || height < 0) return false;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (count > std::numeric_limits<size_t>::max() / 16) return false;
  try {
    auto pixels = std::make_shared<Pixels>();
    if (bytes) {
      pixels->bytes = BytePixels(count * values, writtenWhole);
    } else {
      pixels->floats = FloatPixels(count * values, writtenWhole);
    }
    pixels_ = std::move(pixels);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = width;
  height_ = height;
  values_ = values;
  alpha_.reset();
  Touch();
  return true;
}

// Draws from one counter for all bitmaps, so each touch yields a value no bitmap had before: two
// touches give 1, then 2. Relaxed order suffices, as only the counter's own sequence matters.
void BaseBitmap::Touch() {
  static std::atomic<UInt64> revisions{0};
  revision_.store(revisions.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The larger of its own and its channel's revision, so a write to the channel alone changes the
// bitmap's revision too.
UInt64 BaseBitmap::GetRevision() const {
  const UInt64 own = revision_.load(std::memory_order_relaxed);
  return alpha_ ? std::max(own, alpha_->GetRevision()) : own;
}

// Copy-on-write: a sole owner of pixels not from the file cache writes in place. Otherwise both
// storages are copied into a new Pixels whose loaded flag is false, so later writes stay in place.
// The revision changes even when the copy fails; then null is returned and callers skip the write.
BaseBitmap::Pixels* BaseBitmap::Own() {
  if (!pixels_) return nullptr;
  // Every write goes through here.
  Touch();
  if (pixels_.use_count() == 1 && !pixels_->loaded) return pixels_.get();
  try {
    auto copy = std::make_shared<Pixels>();
    CopyValues(copy->floats, pixels_->floats);
    CopyValues(copy->bytes, pixels_->bytes);
    pixels_ = std::move(copy);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return pixels_.get();
}

IMAGERESULT BaseBitmap::InitTransparent(Int32 width, Int32 height) {
  if (!Allocate(width, height, false, 4)) return IMAGERESULT::OUTOFMEMORY;
  depth_ = 128;
  return IMAGERESULT::OK;
}

// writtenWhole leaves the bytes uninitialised: the caller must write every pixel.
IMAGERESULT BaseBitmap::InitBytes(Int32 width, Int32 height) {
  if (!Allocate(width, height, true, 4, true)) return IMAGERESULT::OUTOFMEMORY;
  depth_ = 32;
  return IMAGERESULT::OK;
}

// The floats are moved out only when no other bitmap or the cache shares them, otherwise copied,
// so sharers keep theirs. Byte storage yields an empty result. The bitmap is left without pixels
// and 0 x 0.
FloatPixels BaseBitmap::TakeFloatPixels() {
  FloatPixels taken;
  if (pixels_) {
    if (pixels_.use_count() == 1 && !pixels_->loaded) {
      taken = std::move(pixels_->floats);
    } else {
      CopyValues(taken, pixels_->floats);
    }
  }
  pixels_.reset();
  width_ = 0;
  height_ = 0;
  Touch();
  return taken;
}

// Opaque black: alpha 1.0 over zeroed colour.
IMAGERESULT BaseBitmap::Init(Int32 width, Int32 height, Int32 depth) {
  const IMAGERESULT result = InitTransparent(width, height);
  if (result != IMAGERESULT::OK) return result;
  FloatPixels& floats = pixels_->floats;
  for (size_t i = 3; i < floats.size(); i += 4) floats[i] = 1.0f;
  depth_ = depth;
  return IMAGERESULT::OK;
}

// Fails when the colour pixels expired, or the file had a channel whose pixels expired, and Init
// then loads the file again. The bitmap is changed only after both were locked, so a failure
// leaves it as it was.
Bool BaseBitmap::ShareLoaded(const LoadedFile& file) {
  std::shared_ptr<Pixels> colour = file.colour.lock();
  std::shared_ptr<Pixels> alpha = file.channel ? file.alpha.lock() : nullptr;
  if (!colour || (file.channel && !alpha)) return false;
  std::unique_ptr<BaseBitmap> channel;
  if (alpha) {
    channel.reset(Alloc());
    if (!channel) return false;
    channel->width_ = file.width;
    channel->height_ = file.height;
    channel->depth_ = 8;
    channel->values_ = 1;
    channel->pixels_ = std::move(alpha);
  }
  width_ = file.width;
  height_ = file.height;
  depth_ = file.depth;
  values_ = 4;
  pixels_ = std::move(colour);
  alpha_ = std::move(channel);
  Touch();
  return true;
}

IMAGERESULT BaseBitmap::Init(const Filename& name, Int32) {
  // A relative name is looked for in the active document's folder, as scene files refer to
  // their images.
  const std::string path = host::ResolveDocumentFile(name, GetActiveDocument());
  FileStamp stamp;
  const bool stamped = StampOf(path, stamp);
  // The stamp must match the cached one: a file rewritten since has a new stamp and is loaded
  // afresh, its new entry replacing the stale one.
  if (stamped) {
    const std::lock_guard<std::mutex> hold(LoadedFilesLock());
    const auto found = LoadedFiles().find(path);
    if (found != LoadedFiles().end() && found->second.stamp == stamp && ShareLoaded(found->second)) {
      return IMAGERESULT::OK;
    }
  }
  const IMAGERESULT result = Load(path);
  if (result == IMAGERESULT::OK && stamped) {
    // Marked as loaded, the shared pixels are copied by Own on the first write, so a bitmap never
    // changes what others loaded from the same file.
    pixels_->loaded = true;
    if (alpha_) alpha_->pixels_->loaded = true;
    LoadedFile file{stamp, width_, height_, depth_, pixels_, alpha_ ? alpha_->pixels_ : nullptr, alpha_ != nullptr};
    const std::lock_guard<std::mutex> hold(LoadedFilesLock());
    // Entries whose pixels no bitmap holds any more are dropped on each insertion, so the map
    // keeps only files still in use.
    std::erase_if(LoadedFiles(), [](const auto& entry) { return entry.second.colour.expired(); });
    LoadedFiles()[path] = std::move(file);
  }
  return result;
}

// Reads the file into byte or float storage as the file's precision is; the error line goes out
// through GePrint.
IMAGERESULT BaseBitmap::Load(const std::string& path) {
  host::Image image;
  std::string error;
  if (!host::ReadImage(path, image, error)) {
    GePrint(String(error));
    std::error_code ec;
    // A file that exists but cannot be read is WRONGTYPE, a missing one NOTEXISTING.
    return std::filesystem::exists(path, ec) ? IMAGERESULT::WRONGTYPE : IMAGERESULT::NOTEXISTING;
  }
  const bool bytes = image.IsBytes();
  if (!Allocate(image.width, image.height, bytes, 4)) return IMAGERESULT::OUTOFMEMORY;
  const size_t count = bytes ? image.rgba8.size() : image.rgbaF.size();
  bool partial = false;
  if (bytes) {
    std::copy(image.rgba8.begin(), image.rgba8.end(), pixels_->bytes.data());
    for (size_t i = 3; i < count && !partial; i += 4) partial = image.rgba8[i] != 255;
  } else {
    std::copy(image.rgbaF.begin(), image.rgbaF.end(), pixels_->floats.data());
    for (size_t i = 3; i < count && !partial; i += 4) partial = image.rgbaF[i] != 1.0f;
  }
  // Depth follows whether the image has alpha, while the channel below exists only when some alpha
  // is not opaque: an all-opaque alpha gives depth 32 without a channel.
  depth_ = image.hasAlpha ? 32 : 24;
  // An alpha that is not opaque everywhere becomes the internal channel as well, in the
  // file's precision.
  if (partial) {
    std::unique_ptr<BaseBitmap> channel(Alloc());
    if (!channel || !channel->Allocate(width_, height_, bytes, 1)) return IMAGERESULT::OUTOFMEMORY;
    channel->depth_ = 8;
    // count holds four values per pixel, so the channel gets count / 4 values, each the fourth
    // value of its pixel.
    for (size_t i = 0; i < count / 4; ++i) {
      if (bytes) {
        channel->pixels_->bytes[i] = image.rgba8[i * 4 + 3];
      } else {
        channel->pixels_->floats[i] = image.rgbaF[i * 4 + 3];
      }
    }
    alpha_ = std::move(channel);
  }
  return IMAGERESULT::OK;
}

Bool BaseBitmap::HasFloatPixels() const { return pixels_ && !pixels_->floats.empty(); }

// The writable pointer goes through Own, so it may copy shared pixels and always takes a new
// revision; the const overload below does neither.
Float32* BaseBitmap::GetFloatPixels() {
  Pixels* pixels = HasFloatPixels() ? Own() : nullptr;
  return pixels ? pixels->floats.data() : nullptr;
}

const Float32* BaseBitmap::GetFloatPixels() const { return HasFloatPixels() ? pixels_->floats.data() : nullptr; }

UChar* BaseBitmap::GetBytePixels() {
  // Only four-value byte storage qualifies; a channel's one byte per pixel gives null.
  Pixels* pixels = pixels_ && !pixels_->bytes.empty() && values_ == 4 ? Own() : nullptr;
  return pixels ? pixels->bytes.data() : nullptr;
}

// rgba needs room for four floats per pixel of the row; byte storage is converted to floats on the
// way.
Bool BaseBitmap::GetFloatRow(Int32 y, Float32* rgba) const {
  if (!rgba || !GetPixelCnt(0, y, width_, reinterpret_cast<UChar*>(rgba), 16, COLORMODE::ARGBf, PIXELCNT::NONE)) {
    return false;
  }
  // ARGB to RGBA in place.
  for (Int32 x = 0; x < width_; ++x) std::rotate(rgba + x * 4, rgba + x * 4 + 1, rgba + x * 4 + 4);
  return true;
}

// Outside the bitmap all three are zero; a channel gives its one value as all three.
void BaseBitmap::GetPixel(Int32 x, Int32 y, UInt32* r, UInt32* g, UInt32* b) const {
  UChar rgb[3] = {0, 0, 0};
  if (x >= 0 && y >= 0 && x < width_ && y < height_) GetPixelCnt(x, y, 1, rgb, 3, COLORMODE::RGB, PIXELCNT::NONE);
  if (r) *r = rgb[0];
  if (g) *g = rgb[1];
  if (b) *b = rgb[2];
}

// In a channel only the first value is stored, which is where SetAlphaPixel's value lands; values
// are clamped to 0..255 first.
void BaseBitmap::SetPixel(Int32 x, Int32 y, Int32 r, Int32 g, Int32 b) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Pixels* pixels = Own();
  if (!pixels) return;
  const size_t at = (static_cast<size_t>(y) * width_ + x) * values_;
  const Int32 rgb[3] = {r, g, b};
  for (Int32 c = 0; c < std::min(values_, 3); ++c) {
    if (pixels->bytes.empty()) {
      pixels->floats[at + c] = FromByte(rgb[c]);
    } else {
      pixels->bytes[at + c] = ClampByte(rgb[c]);
    }
  }
}

namespace {

// One pixel's R, G, B and A from storage of N values per pixel: an alpha channel's one value
// stands for red, green and blue, and its alpha is opaque.
template <int N, class T>
std::array<T, 4> StoredPixel(const T* p) {
  // Opaque is 255 in bytes and 1 in floats.
  if constexpr (N == 1) {
    constexpr T kOpaque = std::is_same_v<T, UChar> ? T(255) : T(1);
    return {p[0], p[0], p[0], kOpaque};
  } else {
    return {p[0], p[1], p[2], p[3]};
  }
}

// The loops of the line calls, one per storage, layout and mode, so that none of them decides
// per pixel: a frame's worth of lines goes through them at every render pass.
template <COLORMODE M, int N, class T>
void ReadPixels(const T* v, Int32 cnt, UChar* buffer, Int32 inc) {
  for (Int32 i = 0; i < cnt; ++i, v += N) {
    UChar* out = buffer + static_cast<std::ptrdiff_t>(i) * inc;
    const std::array<T, 4> p = StoredPixel<N>(v);
    if constexpr (M == COLORMODE::RGB) {
      for (int c = 0; c < 3; ++c) out[c] = ToByteOf(p[c]);
    } else if constexpr (M == COLORMODE::ARGB) {
      out[0] = ToByteOf(p[3]);
      for (int c = 0; c < 3; ++c) out[c + 1] = ToByteOf(p[c]);
    } else if constexpr (M == COLORMODE::RGBf) {
      for (int c = 0; c < 3; ++c) StoreFloat(out + c * sizeof(Float32), ToFloatOf(p[c]));
    } else {
      StoreFloat(out, ToFloatOf(p[3]));
      for (int c = 0; c < 3; ++c) StoreFloat(out + (c + 1) * sizeof(Float32), ToFloatOf(p[c]));
    }
  }
}

template <int N, class T>
void ReadPixelsIn(COLORMODE mode, const T* v, Int32 cnt, UChar* buffer, Int32 inc) {
  // Unlisted modes never arrive: GetPixelCnt refuses them through PixelBytes first.
  switch (mode) {
    case COLORMODE::RGB: return ReadPixels<COLORMODE::RGB, N>(v, cnt, buffer, inc);
    case COLORMODE::ARGB: return ReadPixels<COLORMODE::ARGB, N>(v, cnt, buffer, inc);
    case COLORMODE::RGBf: return ReadPixels<COLORMODE::RGBf, N>(v, cnt, buffer, inc);
    case COLORMODE::ARGBf: return ReadPixels<COLORMODE::ARGBf, N>(v, cnt, buffer, inc);
  }
}

// Stores the mode's channels that the storage keeps: red only in an alpha channel, alpha only
// when the mode has one.
template <COLORMODE M, int N, class T>
void WritePixels(T* v, Int32 cnt, const UChar* buffer, Int32 inc) {
  constexpr bool kFloats = M == COLORMODE::RGBf || M == COLORMODE::ARGBf;
  constexpr bool kAlpha = M == COLORMODE::ARGB || M == COLORMODE::ARGBf;
  // Stored count: a channel keeps 1, colour in RGB or RGBf keeps 3 and leaves alpha, colour in
  // ARGB or ARGBf keeps all 4.
  constexpr int kStored = std::min(N, kAlpha ? 4 : 3);
  for (Int32 i = 0; i < cnt; ++i, v += N) {
    const UChar* in = buffer + static_cast<std::ptrdiff_t>(i) * inc;
    for (int c = 0; c < kStored; ++c) {
      // Where channel c of the pixel stands in the mode's layout.
      const int from = kAlpha ? (c == 3 ? 0 : c + 1) : c;
      if constexpr (kFloats) {
        Float32 f;
        std::memcpy(&f, in + from * sizeof(Float32), sizeof f);
        // Float input into byte storage is rounded and clamped by ToByte; byte input into float
        // storage goes through the table.
        if constexpr (std::is_same_v<T, UChar>) {
          v[c] = ToByte(f);
        } else {
          v[c] = f;
        }
      } else if constexpr (std::is_same_v<T, UChar>) {
        v[c] = in[from];
      } else {
        v[c] = host::kByteToFloat[in[from]];
      }
    }
  }
}

template <int N, class T>
void WritePixelsIn(COLORMODE mode, T* v, Int32 cnt, const UChar* buffer, Int32 inc) {
  switch (mode) {
    case COLORMODE::RGB: return WritePixels<COLORMODE::RGB, N>(v, cnt, buffer, inc);
    case COLORMODE::ARGB: return WritePixels<COLORMODE::ARGB, N>(v, cnt, buffer, inc);
    case COLORMODE::RGBf: return WritePixels<COLORMODE::RGBf, N>(v, cnt, buffer, inc);
    case COLORMODE::ARGBf: return WritePixels<COLORMODE::ARGBf, N>(v, cnt, buffer, inc);
  }
}

}  // namespace

Bool BaseBitmap::GetPixelCnt(Int32 x, Int32 y, Int32 cnt, UChar* buffer, Int32 inc, COLORMODE mode,
                             PIXELCNT) const {
  if (!buffer || PixelBytes(mode) == 0 || y < 0 || y >= height_ || x < 0 || cnt < 0 || cnt > width_ - x) return false;
  // An empty count succeeds before pixels_ is read, so it also holds for a bitmap without pixels.
  if (cnt == 0) return true;
  // Values are indexed per storage: 4 per pixel for colour, 1 for a channel.
  const size_t first = (static_cast<size_t>(y) * width_ + x) * values_;
  const bool gray = values_ == 1;
  if (!pixels_->bytes.empty()) {
    const UChar* v = pixels_->bytes.data() + first;
    gray ? ReadPixelsIn<1>(mode, v, cnt, buffer, inc) : ReadPixelsIn<4>(mode, v, cnt, buffer, inc);
  } else {
    const Float32* v = pixels_->floats.data() + first;
    gray ? ReadPixelsIn<1>(mode, v, cnt, buffer, inc) : ReadPixelsIn<4>(mode, v, cnt, buffer, inc);
  }
  return true;
}

Bool BaseBitmap::SetPixelCnt(Int32 x, Int32 y, Int32 cnt, const UChar* buffer, Int32 inc, COLORMODE mode, PIXELCNT) {
  if (!buffer || PixelBytes(mode) == 0 || y < 0 || y >= height_ || x < 0 || cnt < 0 || cnt > width_ - x) return false;
  // Returns before Own, so an empty write neither copies nor changes the revision.
  if (cnt == 0) return true;
  // Own makes the pixels this bitmap's alone before any write, so copies sharing them stay as they
  // were.
  Pixels* pixels = Own();
  if (!pixels) return false;
  const size_t first = (static_cast<size_t>(y) * width_ + x) * values_;
  const bool gray = values_ == 1;
  if (!pixels->bytes.empty()) {
    UChar* v = pixels->bytes.data() + first;
    gray ? WritePixelsIn<1>(mode, v, cnt, buffer, inc) : WritePixelsIn<4>(mode, v, cnt, buffer, inc);
  } else {
    Float32* v = pixels->floats.data() + first;
    gray ? WritePixelsIn<1>(mode, v, cnt, buffer, inc) : WritePixelsIn<4>(mode, v, cnt, buffer, inc);
  }
  return true;
}

// No pixels are copied: dst shares this bitmap's pixels, and its channel shares the channel's,
// until one of them is written. On a failed channel copy dst is unchanged.
Bool BaseBitmap::CopyTo(BaseBitmap* dst) const {
  if (!dst) return false;
  if (dst == this) return true;
  std::unique_ptr<BaseBitmap> channel;
  if (alpha_) {
    channel.reset(Alloc());
    if (!channel || !alpha_->CopyTo(channel.get())) return false;
  }
  dst->width_ = width_;
  dst->height_ = height_;
  dst->depth_ = depth_;
  dst->values_ = values_;
  // Shared until one of the two is written.
  dst->pixels_ = pixels_;
  dst->alpha_ = std::move(channel);
  dst->Touch();
  return true;
}

BaseBitmap* BaseBitmap::GetClone() const {
  BaseBitmap* clone = Alloc();
  if (clone) CopyTo(clone);
  return clone;
}

// Every byte is filled with 255, so the uninitialised allocation is fully written; any earlier
// channel is replaced.
BaseBitmap* BaseBitmap::MakeChannel() {
  std::unique_ptr<BaseBitmap> channel(Alloc());
  if (!channel || !channel->Allocate(width_, height_, true, 1, true)) return nullptr;
  std::fill(channel->pixels_->bytes.begin(), channel->pixels_->bytes.end(), UChar{255});
  channel->depth_ = 8;
  alpha_ = std::move(channel);
  return alpha_.get();
}

BaseBitmap* BaseBitmap::AddChannel(Bool, Bool) { return alpha_ ? alpha_.get() : MakeChannel(); }

void BaseBitmap::GetAlphaPixel(const BaseBitmap* channel, Int32 x, Int32 y, UInt16* value) const {
  if (!value) return;
  // 255, opaque, when there is no channel or the point lies outside it.
  UInt32 v = 255;
  if (channel && x >= 0 && y >= 0 && x < channel->width_ && y < channel->height_) channel->GetPixel(x, y, &v, nullptr, nullptr);
  *value = static_cast<UInt16>(v);
}

void BaseBitmap::SetAlphaPixel(BaseBitmap* channel, Int32 x, Int32 y, Int32 value) {
  if (channel) channel->SetPixel(x, y, value, value, value);
}

Bool BaseBitmap::ScaleBicubic(BaseBitmap* dst, Int32 src_xmin, Int32 src_ymin, Int32 src_xmax, Int32 src_ymax,
                              Int32 dst_xmin, Int32 dst_ymin, Int32 dst_xmax, Int32 dst_ymax) const {
  const auto inside = [](const BaseBitmap& b, Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
    return x1 >= 0 && y1 >= 0 && x1 <= x2 && y1 <= y2 && x2 < b.width_ && y2 < b.height_;
  };
  if (!dst || dst == this || !inside(*this, src_xmin, src_ymin, src_xmax, src_ymax) ||
      !inside(*dst, dst_xmin, dst_ymin, dst_xmax, dst_ymax)) {
    return false;
  }
  // The bounds are inclusive, so a source 0..99 gives sw = 100.
  const Int32 sw = src_xmax - src_xmin + 1;
  const Int32 sh = src_ymax - src_ymin + 1;
  const Int32 dw = dst_xmax - dst_xmin + 1;
  const Int32 dh = dst_ymax - dst_ymin + 1;
  // Filtered as floats: byte pixels are read as b / 255 and written back rounded, so a byte
  // image scales as its float twin would. Colour and alpha are filtered alike: the alpha is
  // not a weight of the colour.
  const auto scale = [&](const BaseBitmap& from, BaseBitmap& to) {
    // Colour storage cannot scale into a channel or back, as their value counts differ.
    if (from.values_ != to.values_) return false;
    // dst's pixels are made its own before scaling, so bitmaps sharing them are not written.
    Pixels* out = to.Own();
    if (!out) return false;
    const Int32 n = from.values_;
    const size_t fromRow = static_cast<size_t>(from.width_) * n;
    const size_t toRow = static_cast<size_t>(to.width_) * n;
    const size_t fromStart = static_cast<size_t>(src_ymin) * fromRow + static_cast<size_t>(src_xmin) * n;
    const size_t toStart = static_cast<size_t>(dst_ymin) * toRow + static_cast<size_t>(dst_xmin) * n;
    const ScaleArea area{sw, sh, dw, dh, n};
    try {
      // Called with either source type, it picks the target type from dst's storage, covering all
      // four pairs of byte and float.
      const auto into = [&](const auto* source) {
        return out->bytes.empty()
                   ? ScaleInStrips(area, source + fromStart, fromRow, out->floats.data() + toStart, toRow)
                   : ScaleInStrips(area, source + fromStart, fromRow, out->bytes.data() + toStart, toRow);
      };
      return from.pixels_->bytes.empty() ? into(from.pixels_->floats.data()) : into(from.pixels_->bytes.data());
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  if (!scale(*this, *dst)) return false;
  // Channels scale only when both bitmaps have one; a failure there still leaves the scaled colour
  // in dst.
  if (alpha_ && dst->alpha_) return scale(*alpha_, *dst->alpha_);
  return true;
}

// A failed load frees the bitmap, leaving bmp_ null.
AutoBitmap::AutoBitmap(const Filename& name, Float) : bmp_(BaseBitmap::Alloc()) {
  if (bmp_ && bmp_->Init(name) != IMAGERESULT::OK) BaseBitmap::Free(bmp_);
}

AutoBitmap::~AutoBitmap() { BaseBitmap::Free(bmp_); }
