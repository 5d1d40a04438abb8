// The merge: the frame composed from the pass images of the cube faces and the two eyes.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <thread>

#include "OrbeloVP.h"
#include "OrbeloVPParams.h"
#include "utilities.h"

namespace {

// A 3 x 3 colour matrix from the rows that fill red, green and blue.
constexpr Matrix ColourMatrix(const Vector& red, const Vector& green, const Vector& blue) {
  return {Vector(), Vector(red.x, green.x, blue.x), Vector(red.y, green.y, blue.y), Vector(red.z, green.z, blue.z)};
}

constexpr Vector kLuma{0.299, 0.587, 0.114};
constexpr Vector kNone{0.0, 0.0, 0.0};

struct AnaglyphPair {
  Matrix first;
  Matrix second;
};

// The colour-matrix pairs: result = first · first eye + second · second eye.
constexpr AnaglyphPair kRedCyanColour{ColourMatrix({1, 0, 0}, kNone, kNone), ColourMatrix(kNone, {0, 1, 0}, {0, 0, 1})};
constexpr AnaglyphPair kRedCyanHalfColour{ColourMatrix(kLuma, kNone, kNone), ColourMatrix(kNone, {0, 1, 0}, {0, 0, 1})};
constexpr AnaglyphPair kRedCyanOptimised{ColourMatrix({0, 0.7, 0.3}, kNone, kNone),
                                         ColourMatrix(kNone, {0, 1, 0}, {0, 0, 1})};
constexpr AnaglyphPair kRedCyanGrey{ColourMatrix(kLuma, kNone, kNone), ColourMatrix(kNone, kLuma, kLuma)};
constexpr AnaglyphPair kRedBlue{ColourMatrix(kLuma, kNone, kNone), ColourMatrix(kNone, kNone, kLuma)};
constexpr AnaglyphPair kRedGreenColour{ColourMatrix({1, 0, 0}, kNone, kNone), ColourMatrix(kNone, {0, 1, 0}, kNone)};

const AnaglyphPair& SchemePair(Int32 scheme) {
  switch (scheme) {
    case 1: return kRedCyanColour;
    case 2: return kRedCyanHalfColour;
    case 3: return kRedCyanOptimised;
    case 4: return kRedCyanGrey;
    default: return kRedBlue;
  }
}

// A run of columns [first, last] of one row and the pass image it shows; pass -1 is black.
struct Span {
  Int32 first = 0;
  Int32 last = -1;
  Int32 pass = -1;
  Bool Empty() const { return first > last; }
};

// The columns of row y that r contains, within [0, width).
Span RowSpan(const AreaRect& r, Int32 y, Int32 width, Int32 pass) {
  if (!(r.xy1.y <= y && y <= r.xy2.y)) return {};
  const Float first = std::max(std::ceil(r.xy1.x), 0.0);
  const Float last = std::min(std::floor(r.xy2.x), static_cast<Float>(width - 1));
  if (!(first <= last)) return {};
  return {static_cast<Int32>(first), static_cast<Int32>(last), pass};
}

Span Clip(Span span, const Span& to) {
  span.first = std::max(span.first, to.first);
  span.last = std::min(span.last, to.last);
  return span;
}

// The first index of [begin, end) where a test that turns from false to true holds; end when
// it never does.
template <class Test>
Int32 FirstTrue(Int32 begin, Int32 end, const Test& test) {
  while (begin < end) {
    const Int32 mid = begin + (end - begin) / 2;
    if (test(mid)) {
      end = mid;
    } else {
      begin = mid + 1;
    }
  }
  return begin;
}

// The columns of row y inside the fisheye disc of area, exactly as the per-pixel test decides
// them. Along a row the test only grows with the distance from the centre column, so the
// inside is one run: from the first inside column left of the centre to the last one right
// of it.
Span DiscSpan(const AreaRect& area, Int32 y, Int32 width) {
  const auto outside = [&](Int32 x) { return IsOutsideFisheyeDisc(area.PixelToUV(x, y)); };
  const Int32 centre = FirstTrue(0, width, [&](Int32 x) { return area.PixelToUV(x, y).x > 0.5; });
  const Int32 first = FirstTrue(0, centre, [&](Int32 x) { return !outside(x); });
  const Int32 last = FirstTrue(centre, width, outside) - 1;
  return {first, last, -1};
}

// The spans that make up one row, the earlier one winning where they overlap; columns that
// no span covers are black.
class RowPlan {
 public:
  void Add(const Span& span) {
    if (!span.Empty() && count_ < kCapacity) spans_[static_cast<size_t>(count_++)] = span;
  }

  // Writes the row's RGB floats of the columns within into line: each span read from its pass
  // image, once.
  void Fill(const BaseBitmap* const* sources, Int32 y, const Span& within, Float32* line) const {
    // The later spans go first, so that the earlier ones overwrite them.
    for (Int32 i = count_ - 1; i >= 0; --i) {
      const Span& s = spans_[static_cast<size_t>(i)];
      Float32* at = line + static_cast<size_t>(s.first) * 3;
      const Int32 count = s.last - s.first + 1;
      if (s.pass >= 0) {
        sources[s.pass]->GetPixelCnt(s.first, y, count, reinterpret_cast<UChar*>(at), 12, COLORMODE::RGBf,
                                     PIXELCNT::NONE);
      } else {
        std::fill_n(at, static_cast<size_t>(count) * 3, 0.0f);
      }
    }
    std::array<Span, kCapacity> sorted = spans_;
    std::sort(sorted.begin(), sorted.begin() + count_, [](const Span& a, const Span& b) { return a.first < b.first; });
    Int32 next = within.first;
    for (Int32 i = 0; i < count_; ++i) {
      const Span& s = sorted[static_cast<size_t>(i)];
      if (s.first > next) Black(line, next, s.first);
      next = std::max(next, s.last + 1);
    }
    if (next <= within.last) Black(line, next, within.last + 1);
  }

  static void Black(Float32* line, Int32 first, Int32 end) {
    std::fill(line + static_cast<size_t>(first) * 3, line + static_cast<size_t>(end) * 3, 0.0f);
  }

 private:
  // The faces of both eyes.
  static constexpr Int32 kCapacity = 12;
  std::array<Span, kCapacity> spans_;
  Int32 count_ = 0;
};

// Composes rows of the merged frame from the pass images. A row reads of each pass only the
// columns it shows there and is written once; rows are independent of each other.
class RowMerger {
 public:
  RowMerger(const OrbeloVP& vp, const BaseBitmap* const* sources, BaseBitmap* dest, Int32 width)
      : sources_(sources), dest_(dest), width_(width), faces_(std::min(vp.faceCount, 6)) {
    const Int32 channels = vp.eyeCount < 2 ? vp.eyeCount : 2;
    for (Int32 n = 0; n < channels; ++n) {
      channelRects_[n] = vp.channelAreas[n].rect;
      for (Int32 f = 0; f < faces_; ++f) {
        faceRects_[n][f] = vp.faceAreas[f].rect;
        faceRects_[n][f].Offset(vp.channelAreas[n].rect.xy1);
        const Int32 pass = n * vp.faceCount + f;
        facePasses_[n][f] = pass < vp.passCount ? pass : -1;
      }
    }
    if (channels == 1) {
      mode_ = Mode::OneEye;
    } else if (channels == 2 && vp.sideBySide) {
      mode_ = Mode::SideBySide;
    } else if (channels == 2 && vp.interlaced) {
      mode_ = vp.interlacePattern == 1   ? Mode::InterlacedColumns
              : vp.interlacePattern == 2 ? Mode::InterlacedChecker
                                         : Mode::InterlacedRows;
    } else if (channels == 2 && vp.anaglyph) {
      mode_ = Mode::Anaglyph;
      if (vp.anaglyphMethod == 0) pair_ = &SchemePair(vp.anaglyphScheme);
      if (vp.anaglyphMethod == 1) pair_ = &kRedGreenColour;
      gamma_ = vp.anaglyphMethod == 0 && vp.anaglyphScheme == 3 && vp.anaglyphGamma > 1.0;
      if (gamma_) inverseGamma_ = 1.0 / vp.anaglyphGamma;
      disc_ = vp.isFish;
      discArea_ = vp.workingArea;
    }
  }

  // Rows of RGB floats each row needs: one, or two where both eyes meet in every pixel.
  Int32 Lines() const {
    const Bool both = mode_ == Mode::InterlacedColumns || mode_ == Mode::InterlacedChecker ||
                      (mode_ == Mode::Anaglyph && pair_);
    return both ? 2 : 1;
  }

  // Merges row y through line and, with two lines, other.
  void Merge(Int32 y, Float32* line, Float32* other) const {
    const Span all{0, width_ - 1, -1};
    switch (mode_) {
      case Mode::OneEye:
        Eye(0, y, all, line);
        break;
      case Mode::SideBySide: {
        // Each eye's faces within its channel.
        RowPlan plan;
        AddFaces(plan, 0, y, RowSpan(channelRects_[0], y, width_, -1));
        AddFaces(plan, 1, y, RowSpan(channelRects_[1], y, width_, -1));
        plan.Fill(sources_, y, all, line);
        break;
      }
      case Mode::InterlacedRows:
        Eye(y % 2 == 0 ? 0 : 1, y, all, line);
        break;
      case Mode::InterlacedColumns:
      case Mode::InterlacedChecker: {
        Eye(0, y, all, line);
        Eye(1, y, all, other);
        // The second eye's columns: odd ones, or on odd rows of the checkerboard the even ones.
        const Int32 start = mode_ == Mode::InterlacedChecker && y % 2 != 0 ? 0 : 1;
        for (Int32 x = start; x < width_; x += 2) {
          std::copy_n(other + static_cast<size_t>(x) * 3, 3, line + static_cast<size_t>(x) * 3);
        }
        break;
      }
      case Mode::Anaglyph: {
        // Outside a fisheye's disc the first eye stays as it is.
        const Span inside = disc_ ? DiscSpan(discArea_, y, width_) : all;
        Eye(0, y, all, line);
        if (inside.Empty()) break;
        if (!pair_) {
          RowPlan::Black(line, inside.first, inside.last + 1);
          break;
        }
        Eye(1, y, inside, other);
        for (Int32 x = inside.first; x <= inside.last; ++x) {
          Float32* a = line + static_cast<size_t>(x) * 3;
          const Float32* b = other + static_cast<size_t>(x) * 3;
          const Vector first(a[0], a[1], a[2]);
          const Vector second(b[0], b[1], b[2]);
          Vector result = pair_->first.sqmat * first + pair_->second.sqmat * second;
          if (gamma_) result.x = std::pow(result.x, inverseGamma_);
          a[0] = static_cast<Float32>(result.x);
          a[1] = static_cast<Float32>(result.y);
          a[2] = static_cast<Float32>(result.z);
        }
        break;
      }
      case Mode::Black:
        RowPlan::Black(line, 0, width_);
        break;
    }
    dest_->SetPixelCnt(0, y, width_, reinterpret_cast<const UChar*>(line), 12, COLORMODE::RGBf, PIXELCNT::NONE);
  }

 private:
  enum class Mode { OneEye, SideBySide, InterlacedRows, InterlacedColumns, InterlacedChecker, Anaglyph, Black };

  // The eye's faces on row y within the given columns, in face order: where faces overlap,
  // the first one shows.
  void AddFaces(RowPlan& plan, Int32 channel, Int32 y, const Span& within) const {
    for (Int32 f = 0; f < faces_; ++f)
      plan.Add(Clip(RowSpan(faceRects_[channel][f], y, width_, facePasses_[channel][f]), within));
  }
  // The eye's row within the given columns, black where it shows no face.
  void Eye(Int32 channel, Int32 y, const Span& within, Float32* line) const {
    RowPlan plan;
    AddFaces(plan, channel, y, within);
    plan.Fill(sources_, y, within, line);
  }

  const BaseBitmap* const* sources_;
  BaseBitmap* dest_;
  Int32 width_;
  Int32 faces_;
  Mode mode_ = Mode::Black;
  AreaRect channelRects_[2];
  AreaRect faceRects_[2][6];
  Int32 facePasses_[2][6] = {};
  const AnaglyphPair* pair_ = nullptr;
  Bool gamma_ = false;
  Float inverseGamma_ = 1.0;
  Bool disc_ = false;
  AreaRect discArea_;
};

}  // namespace

Bool OrbeloVP::StereoMergeImages(BaseVideoPost*, BaseBitmap* dest, const BaseBitmap* const* source,
                                 Int32 sourceCount) {
  TRACE("Stereo MERGE!");
  if (passCount < 2 || editorRender) return false;
  if (!dest || !source || sourceCount < passCount) {
    ConsolePrint("Merge error: pass count [%d] exceeds images [%d]", passCount, sourceCount);
    return false;
  }
  for (Int32 i = 0; i < passCount; ++i) {
    if (!source[i]) {
      ConsolePrint("Merge error: pass count [%d] exceeds images [%d]", passCount, i);
      return false;
    }
  }
  const Int32 width = source[0]->GetBw();
  const Int32 height = source[0]->GetBh();
  if (dest->GetBw() != width || dest->GetBh() != height) {
    ConsolePrint("Merge error: source size [%d/%d] != dest [%d/%d]", width, height, dest->GetBw(), dest->GetBh());
    return false;
  }
  for (Int32 i = 1; i < passCount; ++i) {
    if (source[i]->GetBw() != width || source[i]->GetBh() != height) {
      ConsolePrint("Merge error: channel [%d] size differ [%d/%d]", i, source[i]->GetBw(), source[i]->GetBh());
      return false;
    }
  }
  if (width <= 0 || height <= 0) return true;

  const RowMerger merger(*this, source, dest, width);
  // Each block of rows has its own lines, all allocated before the first row, so that a merge
  // that runs out of memory writes nothing.
  const Int32 blocks = std::clamp(static_cast<Int32>(4 * std::thread::hardware_concurrency()), 1, height);
  const size_t lineFloats = static_cast<size_t>(width) * 3;
  const size_t blockFloats = static_cast<size_t>(merger.Lines()) * lineFloats;
  std::unique_ptr<Float32[]> storage(new (std::nothrow) Float32[static_cast<size_t>(blocks) * blockFloats]);
  if (!storage) {
    ConsolePrint("Merge error: out of memory!");
    return false;
  }
  ParallelFor(0, blocks, [&](Int32 block) {
    Float32* line = storage.get() + static_cast<size_t>(block) * blockFloats;
    Float32* other = merger.Lines() > 1 ? line + lineFloats : nullptr;
    for (Int32 y = block; y < height; y += blocks) merger.Merge(y, line, other);
  });
  return true;
}
