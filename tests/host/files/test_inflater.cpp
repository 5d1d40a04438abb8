#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crafted_png.h"
#include "inflater.h"

namespace host {

// Statuses print by name when a check fails.
static void PrintTo(Inflater::Status status, std::ostream* os) {
  switch (status) {
    case Inflater::Status::NeedInput:
      *os << "NeedInput";
      return;
    case Inflater::Status::Output:
      *os << "Output";
      return;
    case Inflater::Status::End:
      *os << "End";
      return;
    case Inflater::Status::Surplus:
      *os << "Surplus";
      return;
    case Inflater::Status::Error:
      *os << "Error";
      return;
  }
  *os << "Status " << static_cast<int>(status);
}

}  // namespace host

namespace {

using host::Inflater;
using InflaterStatus = Inflater::Status;
using ByteString = std::vector<unsigned char>;

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// How a stream is fed to the inflater and its output taken: atOnce input bytes given at a
// time, output taken in whole units of unit bytes (0: all that is ready), from an inflater
// with the given room.
struct Feeding {
  std::size_t atOnce = kAll;
  std::size_t room = 4096;
  std::size_t unit = 0;
};

// Small input steps cross the reading margin and the input buffer's end at every offset;
// output taken in units, as rows are, leaves bytes behind across window slides.
const Feeding kFeedings[] = {{1, 4096, 64}, {7, 4096, 1000}, {4096, 65536}, {kAll, 65536}};

std::string Described(const Feeding& feeding) {
  return (feeding.atOnce == kAll ? std::string("all at once") : std::to_string(feeding.atOnce) + " bytes at a time") +
         ", room " + std::to_string(feeding.room) +
         (feeding.unit == 0 ? std::string(", all taken") : ", taken by " + std::to_string(feeding.unit));
}

struct Inflated {
  InflaterStatus status = InflaterStatus::NeedInput;
  ByteString bytes;  // every byte taken, then those still ready at the stop
  std::uint64_t consumed = 0;
  ByteString after;   // after End: Rest(), then the input never given
  std::string fault;  // how the inflater broke the way callers drive it, if it did
};

// Drives an inflater as its callers do, until End, Surplus or Error.
Inflated InflateWith(const ByteString& stream, std::uint64_t expected, const Feeding& feeding) {
  Inflater inflater(expected, feeding.room);
  Inflated got;
  std::size_t given = 0;
  bool finished = false;
  for (;;) {
    const std::uint64_t producedBefore = inflater.Produced();
    got.status = inflater.Run();
    const std::span<const unsigned char> ready = inflater.Ready();
    const std::size_t take = feeding.unit == 0 ? ready.size() : ready.size() / feeding.unit * feeding.unit;
    if (take > 0) {
      got.bytes.insert(got.bytes.end(), ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(take));
      inflater.Take(take);
    }
    if (got.status == InflaterStatus::Output) {
      // Nothing made and nothing to take: the next Run would be this one again.
      if (take == 0 && inflater.Produced() == producedBefore) {
        got.fault = "Output without room made";
        break;
      }
      continue;
    }
    if (got.status != InflaterStatus::NeedInput) break;
    if (finished) {
      got.fault = "NeedInput after Finish";
      break;
    }
    if (given == stream.size()) {
      inflater.Finish();
      finished = true;
      continue;
    }
    const std::size_t copied = inflater.Give(stream.data() + given, std::min(feeding.atOnce, stream.size() - given));
    if (copied == 0) {
      got.fault = "NeedInput but Give copied nothing";
      break;
    }
    given += copied;
  }
  const std::span<const unsigned char> ready = inflater.Ready();
  got.bytes.insert(got.bytes.end(), ready.begin(), ready.end());
  got.consumed = inflater.Consumed();
  if (got.fault.empty() && inflater.Produced() != got.bytes.size()) got.fault = "Produced() is not the bytes given out";
  if (got.fault.empty() && inflater.Run() != got.status) got.fault = "the final status changed on the next Run";
  if (got.status == InflaterStatus::End) {
    const std::span<const unsigned char> rest = inflater.Rest();
    got.after.assign(rest.begin(), rest.end());
    got.after.insert(got.after.end(), stream.begin() + static_cast<std::ptrdiff_t>(given), stream.end());
  }
  return got;
}

struct ZlibInflated {
  int ret = Z_OK;
  std::string message;
  ByteString bytes;
  std::uint64_t consumed = 0;
};

// zlib's raw inflate of the whole stream, with room for limit bytes. The room is given as the
// output grows, which zlib answers as it would all at once.
ZlibInflated ZlibInflate(const ByteString& stream, std::size_t limit) {
  z_stream z{};
  ZlibInflated result;
  if (inflateInit2(&z, -15) != Z_OK) {
    result.ret = Z_MEM_ERROR;
    return result;
  }
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char none = 0;  // zlib wants somewhere to write even when it has no room
  do {
    const std::size_t had = result.bytes.size();
    const std::size_t more = std::min(limit - had, std::max<std::size_t>(had, 4096));
    result.bytes.resize(had + more);
    z.next_out = more == 0 ? &none : result.bytes.data() + had;
    z.avail_out = static_cast<uInt>(more);
    result.ret = inflate(&z, Z_NO_FLUSH);
    result.bytes.resize(had + more - z.avail_out);
  } while (result.ret == Z_OK && z.avail_out == 0 && result.bytes.size() < limit);
  if (z.msg != nullptr) result.message = z.msg;
  result.consumed = z.total_in;
  inflateEnd(&z);
  return result;
}

struct Compressor {
  const char* name;
  int level;
  int strategy = Z_DEFAULT_STRATEGY;
  int memLevel = 8;
  std::size_t every = 0;  // input bytes between flushes, and one after the last; 0: none
  int flush = Z_NO_FLUSH;
};

// zlib's raw deflate stream of data.
ByteString ZlibDeflate(const ByteString& data, const Compressor& c) {
  z_stream z{};
  ByteString out;
  if (deflateInit2(&z, c.level, Z_DEFLATED, -15, c.memLevel, c.strategy) != Z_OK) return out;
  const auto run = [&](const unsigned char* from, std::size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(from);
    z.avail_in = static_cast<uInt>(n);
    int ret = Z_OK;
    do {
      const std::size_t had = out.size();
      out.resize(had + 65536);
      z.next_out = out.data() + had;
      z.avail_out = 65536;
      ret = deflate(&z, flush);
      out.resize(had + 65536 - z.avail_out);
    } while (ret == Z_OK && (z.avail_out == 0 || flush == Z_FINISH));
  };
  if (c.every == 0) {
    run(data.data(), data.size(), Z_NO_FLUSH);
  } else {
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(c.every, data.size() - at);
      run(data.data() + at, n, c.flush);
      at += n;
    } while (at < data.size());
  }
  run(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// splitmix64: deterministic numbers for the test data and the damage done to streams.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  unsigned char Byte() { return static_cast<unsigned char>(Next()); }

 private:
  std::uint64_t state_;
};

ByteString RandomBytes(std::size_t n, std::uint64_t seed) {
  SplitMix rng(seed);
  ByteString out(n);
  for (unsigned char& b : out) b = rng.Byte();
  return out;
}

ByteString TextLike(std::size_t n, std::uint64_t seed) {
  static constexpr const char* kWords[] = {
      "the",   "sky",      "camera", "lens",   "of",    "a",      "light", "and",     "distance", "image",
      "orbit", "pixel",    "row",    "shader", "is",    "with",   "every", "sample",  "blue",     "horizon",
      "sun",   "exposure", "focal",  "length", "plane", "render", "host",  "plug-in", "field",    "view"};
  SplitMix rng(seed);
  ByteString out;
  std::size_t line = 0;
  while (out.size() < n) {
    const std::string word = kWords[rng.Below(std::size(kWords))];
    out.insert(out.end(), word.begin(), word.end());
    line += word.size() + 1;
    const std::size_t pick = rng.Below(16);
    if (line > 72) {
      out.push_back('\n');
      line = 0;
    } else {
      out.push_back(pick == 0 ? ',' : pick == 1 ? '.' : ' ');
      if (pick < 2) out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

// Rows as PNG filters leave them: a filter byte, then small residuals with flat stretches.
ByteString ImageLikeRows(std::size_t rowBytes, std::size_t rows, std::uint64_t seed) {
  SplitMix rng(seed);
  ByteString out;
  out.reserve((rowBytes + 1) * rows);
  for (std::size_t y = 0; y < rows; ++y) {
    out.push_back(static_cast<unsigned char>(rng.Below(5)));
    for (std::size_t x = 0; x < rowBytes;) {
      if (rng.Below(50) == 0) {
        const std::size_t run = std::min(rowBytes - x, 1 + rng.Below(300));
        out.insert(out.end(), run, rng.Below(2) == 0 ? 0 : rng.Byte());
        x += run;
        continue;
      }
      out.push_back(static_cast<unsigned char>(static_cast<int>(rng.Below(9)) - 4));
      ++x;
    }
  }
  return out;
}

// Patterns of 1 to 20 bytes, each repeated over a stretch.
ByteString ShortPeriods(std::uint64_t seed) {
  SplitMix rng(seed);
  ByteString out;
  for (std::size_t period = 1; period <= 20; ++period) {
    const ByteString pattern = RandomBytes(period, rng.Next());
    for (std::size_t i = 0; i < 1500; ++i) out.push_back(pattern[i % period]);
    for (int i = 0; i < 20; ++i) out.push_back(rng.Byte());
  }
  return out;
}

// Random blocks repeated at distances just inside the farthest zlib's deflate reaches (32506),
// each copy with a few bytes changed.
ByteString LongPeriods(std::uint64_t seed) {
  SplitMix rng(seed);
  ByteString out;
  for (const std::size_t period : {std::size_t{32506}, std::size_t{32500}, std::size_t{31000}}) {
    const ByteString block = RandomBytes(period, rng.Next());
    for (int copy = 0; copy < 3; ++copy) {
      ByteString changed = block;
      for (int i = 0; i < 10; ++i) changed[rng.Below(period)] = rng.Byte();
      out.insert(out.end(), changed.begin(), changed.end());
    }
  }
  return out;
}

ByteString Joined(std::initializer_list<ByteString> strings) {
  ByteString out;
  std::size_t size = 0;
  for (const ByteString& b : strings) size += b.size();
  out.reserve(size);
  for (const ByteString& b : strings) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// "" when equal, else where they first differ; megabytes of bytes do not go to the log.
std::string FirstDifference(const ByteString& got, const ByteString& want) {
  if (got == want) return "";
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at.first - got.begin());
}

std::string Hex(const ByteString& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(Inflater, InflatesWhatZlibDeflatesToItsBytesAndStopsWhereTheStreamEnds) {
  struct Sample {
    const char* name;
    ByteString data;
  };
  const Sample samples[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"random", RandomBytes(100000, 1)},
      {"text", TextLike(100000, 2)},
      {"image rows", ImageLikeRows(1024, 200, 3)},
      {"one byte repeated", ByteString(std::size_t{1} << 20, 0xa7)},
      {"short periods", ShortPeriods(4)},
      {"long periods", LongPeriods(5)},
      {"mixed",
       Joined({TextLike(150000, 6), RandomBytes(80000, 7), ByteString(100000, 0), ImageLikeRows(3000, 60, 8)})},
  };
  const Compressor compressors[] = {
      {"level 0", 0},
      {"level 1", 1},
      {"level 6", 6},
      {"level 9", 9},
      {"filtered", 6, Z_FILTERED},
      {"huffman only", 6, Z_HUFFMAN_ONLY},
      {"rle", 6, Z_RLE},
      {"fixed", 6, Z_FIXED},
      {"memLevel 1", 1, Z_DEFAULT_STRATEGY, 1},
      {"memLevel 9", 9, Z_DEFAULT_STRATEGY, 9},
      {"sync flushes", 6, Z_DEFAULT_STRATEGY, 8, 10000, Z_SYNC_FLUSH},
      {"full flushes", 1, Z_DEFAULT_STRATEGY, 8, 4096, Z_FULL_FLUSH},
      {"empty fixed blocks", 9, Z_DEFAULT_STRATEGY, 8, 3000, Z_PARTIAL_FLUSH},
      {"unaligned blocks", 4, Z_FILTERED, 8, 5000, Z_BLOCK},
  };
  const ByteString trailer = {0xde, 0xad, 0xbe, 0xef};
  for (const Sample& sample : samples) {
    for (const Compressor& compressor : compressors) {
      const ByteString stream = ZlibDeflate(sample.data, compressor);
      const ZlibInflated zlib = ZlibInflate(stream, sample.data.size());
      ASSERT_EQ(zlib.ret, Z_STREAM_END) << sample.name << ", " << compressor.name;
      ASSERT_EQ(FirstDifference(zlib.bytes, sample.data), "") << sample.name << ", " << compressor.name;
      const ByteString trailed = Joined({stream, trailer});
      for (const Feeding& feeding : kFeedings) {
        for (const bool withTrailer : {false, true}) {
          const Inflated got = InflateWith(withTrailer ? trailed : stream, sample.data.size(), feeding);
          SCOPED_TRACE(std::string(sample.name) + ", " + compressor.name + ", " + Described(feeding) +
                       (withTrailer ? ", with bytes after the stream" : ""));
          EXPECT_EQ(got.fault, "");
          EXPECT_EQ(got.status, InflaterStatus::End);
          EXPECT_EQ(FirstDifference(got.bytes, sample.data), "");
          EXPECT_EQ(got.consumed, zlib.consumed);
          EXPECT_EQ(got.after, withTrailer ? trailer : ByteString{});
        }
      }
    }
  }
}

// How the inflater's answer to stream, expecting expected bytes, differs from zlib's with room
// for one byte more; "" when it does not. zlib ending within the room: End with its bytes.
// zlib filling the room: Surplus with all but its last byte, having read as much as zlib (or
// Error, when zlib read the whole stream: the input may have ended before the next byte).
// zlib refusing, or stopping short of the room without ending (its input ran out): Error.
std::string DisagreementWithZlib(const ByteString& stream, std::uint64_t expected, const Feeding& feeding) {
  const ZlibInflated zlib = ZlibInflate(stream, static_cast<std::size_t>(expected + 1));
  const Inflated got = InflateWith(stream, expected, feeding);
  const bool full = zlib.bytes.size() > expected;
  bool agree = got.fault.empty();
  if (zlib.ret == Z_DATA_ERROR || (!full && zlib.ret != Z_STREAM_END)) {
    agree = agree && got.status == InflaterStatus::Error;
  } else if (!full) {
    agree = agree && got.status == InflaterStatus::End && got.bytes == zlib.bytes && got.consumed == zlib.consumed &&
            got.after == ByteString(stream.begin() + static_cast<std::ptrdiff_t>(zlib.consumed), stream.end());
  } else if (got.status != InflaterStatus::Error || zlib.ret == Z_STREAM_END || zlib.consumed < stream.size()) {
    agree = agree && got.status == InflaterStatus::Surplus &&
            got.bytes == ByteString(zlib.bytes.begin(), zlib.bytes.end() - 1) && got.consumed == zlib.consumed;
  }
  if (agree) return "";
  return "expecting " + std::to_string(expected) + ": zlib gives " + std::to_string(zlib.ret) +
         (zlib.message.empty() ? "" : " (" + zlib.message + ")") + " with " + std::to_string(zlib.bytes.size()) +
         " bytes from " + std::to_string(zlib.consumed) + ", the inflater " + ::testing::PrintToString(got.status) +
         (got.fault.empty() ? "" : " (" + got.fault + ")") + " with " + std::to_string(got.bytes.size()) +
         " bytes from " + std::to_string(got.consumed) + "; stream " + Hex(stream);
}

TEST(Inflater, AnswersADamagedStreamAsZlibDoes) {
  // As much as the inflater may give: streams damaged into long matches stop here in both.
  constexpr std::uint64_t kLimit = std::uint64_t{4} << 20;
  struct Base {
    const char* name;
    ByteString data;
    Compressor compressor;
  };
  const Base bases[] = {
      {"text, level 9", TextLike(5000, 11), {"", 9}},
      {"image rows, rle", ImageLikeRows(200, 20, 12), {"", 6, Z_RLE}},
      {"text, fixed", TextLike(1200, 13), {"", 6, Z_FIXED}},
      // Blocks of 500 bytes, each followed by an empty stored block.
      {"text and random, sync flushes",
       Joined({TextLike(800, 14), RandomBytes(300, 15), TextLike(800, 16)}),
       {"", 1, Z_DEFAULT_STRATEGY, 8, 500, Z_SYNC_FLUSH}},
  };
  const Feeding feedings[] = {{kAll}, {1}, {7}, {100, 300, 7}};
  SplitMix rng(17);
  int variants = 0, disagreements = 0;
  // Each damaged stream is judged expecting all it may give, and expecting fewer bytes than the
  // undamaged one gives: its last, a random one or a block's last one is then one too many.
  const auto check = [&](const Base& base, const ByteString& variant, const std::string& damage) {
    const std::size_t size = base.data.size();
    const std::uint64_t fewer = variants % 3 == 0   ? size - 1
                                : variants % 3 == 1 ? rng.Below(size)
                                                    : 500 * (1 + rng.Below(size / 500)) - 1;
    for (const std::uint64_t expected : {kLimit, fewer}) {
      const std::string disagreement =
          DisagreementWithZlib(variant, expected, feedings[static_cast<std::size_t>(variants) % std::size(feedings)]);
      if (!disagreement.empty() && ++disagreements <= 20)
        ADD_FAILURE() << base.name << ", " << damage << ", " << disagreement;
    }
    ++variants;
  };
  for (const Base& base : bases) {
    const ByteString stream = ZlibDeflate(base.data, base.compressor);
    const std::size_t size = stream.size();
    ASSERT_EQ(InflateWith(stream, base.data.size(), {}).status, InflaterStatus::End) << base.name;
    // Every bit of the first bytes, where the block headers and code lengths are.
    for (std::size_t at = 0; at < std::min<std::size_t>(size, 48); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        ByteString variant = stream;
        variant[at] ^= static_cast<unsigned char>(1u << bit);
        check(base, variant, "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped");
      }
    }
    for (int i = 0; i < 400; ++i) {
      ByteString variant = stream;
      const std::size_t at = rng.Below(size);
      const int bit = static_cast<int>(rng.Below(8));
      variant[at] ^= static_cast<unsigned char>(1u << bit);
      check(base, variant, "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped");
    }
    for (int i = 0; i < 200; ++i) {
      ByteString variant = stream;
      const std::size_t at = rng.Below(size);
      variant[at] = static_cast<unsigned char>(variant[at] ^ (1 + rng.Below(255)));
      check(base, variant, "byte " + std::to_string(at) + " set to " + std::to_string(variant[at]));
    }
    for (std::size_t cut = 0; cut < size; cut += 1 + size / 300) {
      check(base, ByteString(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
            "cut to " + std::to_string(cut) + " bytes");
    }
  }
  if (disagreements > 20)
    ADD_FAILURE() << disagreements << " disagreements in " << 2 * variants << " answers, 20 shown";
}

TEST(Inflater, StopsAtTheFirstByteBeyondTheExpectedOnesHavingReadWhatZlibReads) {
  struct Base {
    const char* name;
    ByteString data;
    Compressor compressor;
  };
  const Base bases[] = {
      {"text, level 6", TextLike(60000, 21), {"", 6}},
      {"text, literals only", TextLike(20000, 22), {"", 6, Z_HUFFMAN_ONLY}},
      {"image rows, rle", ImageLikeRows(1000, 40, 23), {"", 6, Z_RLE}},
      {"text, fixed", TextLike(20000, 24), {"", 6, Z_FIXED}},
      {"random, stored", RandomBytes(100000, 25), {"", 0}},
      // Ends with an empty stored block and an empty final block after the last byte.
      {"text and random, sync flushes",
       Joined({TextLike(9000, 26), RandomBytes(3000, 27)}),
       {"", 1, Z_DEFAULT_STRATEGY, 8, 2000, Z_SYNC_FLUSH}},
  };
  for (const Base& base : bases) {
    const ByteString stream = ZlibDeflate(base.data, base.compressor);
    const std::size_t size = base.data.size();
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17},
                                std::size_t{258}, std::size_t{1001}, std::size_t{4097}, size / 2, size}) {
      const std::size_t expected = size - k;
      // Room for one byte more: zlib writes the byte too many and reads on up to the next one.
      const ZlibInflated zlib = ZlibInflate(stream, expected + 1);
      ASSERT_EQ(zlib.bytes.size(), std::min(size, expected + 1)) << base.name << ", " << k;
      for (const Feeding& feeding : {Feeding{kAll}, Feeding{1}}) {
        const Inflated got = InflateWith(stream, expected, feeding);
        SCOPED_TRACE(std::string(base.name) + ", " + std::to_string(k) + " bytes fewer expected, " +
                     Described(feeding));
        EXPECT_EQ(got.fault, "");
        EXPECT_EQ(got.status, k == 0 ? InflaterStatus::End : InflaterStatus::Surplus);
        EXPECT_EQ(FirstDifference(got.bytes, ByteString(base.data.begin(),
                                                        base.data.begin() + static_cast<std::ptrdiff_t>(expected))),
                  "");
        EXPECT_EQ(got.consumed, zlib.consumed);
      }
    }
  }
}

// A raw deflate stream written bit by bit.
class RawStream {
 public:
  void Bits(std::uint32_t value, int count) {
    writer_.Bits(value, count);
    bits_ += static_cast<std::size_t>(count);
  }
  void Code(std::uint32_t code, int length) {
    writer_.Code(code, length);
    bits_ += static_cast<std::size_t>(length);
  }
  void Align() { Bits(0, static_cast<int>((8 - bits_ % 8) % 8)); }
  ByteString Bytes() { return writer_.Finish(); }

 private:
  deflate_test::BitWriter writer_;
  std::size_t bits_ = 0;
};

ByteString Written(const std::function<void(RawStream&)>& write) {
  RawStream s;
  write(s);
  return s.Bytes();
}

ByteString Cut(ByteString bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

void BlockStart(RawStream& s, bool final, std::uint32_t type) {
  s.Bits(final ? 1 : 0, 1);
  s.Bits(type, 2);
}

// A stored block; complementFlip damages the complement of its length.
void PutStored(RawStream& s, bool final, const ByteString& data, std::uint32_t complementFlip = 0) {
  BlockStart(s, final, 0);
  s.Align();
  const auto length = static_cast<std::uint32_t>(data.size());
  s.Bits(length, 16);
  s.Bits((~length & 0xffffu) ^ complementFlip, 16);
  for (const unsigned char b : data) s.Bits(b, 8);
}

// A literal/length symbol of the fixed code, 286 and 287 included.
void PutFixed(RawStream& s, std::uint32_t symbol) {
  if (symbol < 144) {
    s.Code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    s.Code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    s.Code(symbol - 256, 7);
  } else {
    s.Code(0xc0 + symbol - 280, 8);
  }
}

void PutFixedDistance(RawStream& s, std::uint32_t symbol) { s.Code(symbol, 5); }

// A prefix code by its code lengths (0: no code word) and its canonical code words.
struct PrefixCode {
  std::vector<int> lengths;
  std::vector<std::uint32_t> words = deflate_test::CanonicalCodes(lengths);

  void Put(RawStream& s, std::size_t symbol) const { s.Code(words[symbol], lengths[symbol]); }
};

// Code lengths for count symbols: those given, the rest none.
std::vector<int> LengthsOf(std::size_t count, std::initializer_list<std::pair<std::size_t, int>> given) {
  std::vector<int> lengths(count, 0);
  for (const auto& [symbol, length] : given) lengths[symbol] = length;
  return lengths;
}

// A complete code for count symbols: the first ones one bit shorter than the rest.
std::vector<int> CompleteLengths(std::size_t count) {
  int shorter = 0;
  while ((std::size_t{2} << shorter) <= count) ++shorter;
  const std::size_t shortOnes = (std::size_t{2} << shorter) - count;
  std::vector<int> lengths(count, shorter + 1);
  std::fill_n(lengths.begin(), shortOnes, shorter);
  return lengths;
}

// A code-length symbol and its repeat bits (16: 2, 17: 3, 18: 7).
struct CodeLengthOp {
  int symbol;
  std::uint32_t repeat = 0;
};

// A dynamic block's codes as its header sends them: HLIT and HDIST follow from the sizes of lit
// and dist. codeLengths (19, in symbol order) is the code-length code, by default a complete
// one for the symbols ops uses; ops, by default one symbol per length.
struct DynamicCodes {
  std::vector<int> lit;
  std::vector<int> dist;
  std::vector<int> codeLengths = {};
  std::vector<CodeLengthOp> ops = {};
};

constexpr std::array<int, 19> kCodeLengthSendOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Writes the header of a dynamic block (all 19 code-length code lengths sent); answers the
// literal/length and distance codes for the data.
std::pair<PrefixCode, PrefixCode> PutDynamicHeader(RawStream& s, bool final, const DynamicCodes& codes) {
  std::vector<CodeLengthOp> ops = codes.ops;
  if (ops.empty()) {
    for (const int l : codes.lit) ops.push_back({l});
    for (const int l : codes.dist) ops.push_back({l});
  }
  std::vector<int> codeLengths = codes.codeLengths;
  if (codeLengths.empty()) {
    std::vector<int> used;
    for (const CodeLengthOp& op : ops)
      if (std::find(used.begin(), used.end(), op.symbol) == used.end()) used.push_back(op.symbol);
    if (used.size() == 1) used.push_back(used[0] == 0 ? 1 : 0);  // a lone code word is incomplete
    codeLengths.assign(19, 0);
    const std::vector<int> lengths = CompleteLengths(used.size());
    for (std::size_t i = 0; i < used.size(); ++i) codeLengths[static_cast<std::size_t>(used[i])] = lengths[i];
  }
  BlockStart(s, final, 2);
  s.Bits(static_cast<std::uint32_t>(codes.lit.size() - 257), 5);
  s.Bits(static_cast<std::uint32_t>(codes.dist.size() - 1), 5);
  s.Bits(19 - 4, 4);
  for (const int symbol : kCodeLengthSendOrder)
    s.Bits(static_cast<std::uint32_t>(codeLengths[static_cast<std::size_t>(symbol)]), 3);
  const PrefixCode codeLengthCode{codeLengths};
  for (const CodeLengthOp& op : ops) {
    codeLengthCode.Put(s, static_cast<std::size_t>(op.symbol));
    if (op.symbol >= 16) s.Bits(op.repeat, op.symbol == 16 ? 2 : op.symbol == 17 ? 3 : 7);
  }
  return {PrefixCode{codes.lit}, PrefixCode{codes.dist}};
}

// 'a', 'b', the end of block and length 3 in two bits each; distances 1 and 2 in one bit each.
DynamicCodes AbCodes() { return {LengthsOf(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), {1, 1}}; }

// "ab", then three bytes from two back: "ababa".
void PutAbData(RawStream& s, const PrefixCode& lit, const PrefixCode& dist) {
  lit.Put(s, 'a');
  lit.Put(s, 'b');
  lit.Put(s, 257);
  dist.Put(s, 1);
  lit.Put(s, 256);
}

ByteString AbBlock(const DynamicCodes& codes) {
  return Written([&](RawStream& s) {
    const auto [lit, dist] = PutDynamicHeader(s, true, codes);
    PutAbData(s, lit, dist);
  });
}

// A fixed block of literals, and its end unless ended is false.
void PutFixedLiterals(RawStream& s, bool final, std::string_view text, bool ended = true) {
  BlockStart(s, final, 1);
  for (const char c : text) PutFixed(s, static_cast<unsigned char>(c));
  if (ended) PutFixed(s, 256);
}

// A final fixed block: "ab", the length symbol with the distance symbol (no extra bits), its end.
ByteString AbThenMatch(std::uint32_t lengthSymbol, std::uint32_t distanceSymbol) {
  return Written([&](RawStream& s) {
    PutFixedLiterals(s, true, "ab", false);
    PutFixed(s, lengthSymbol);
    PutFixedDistance(s, distanceSymbol);
    PutFixed(s, 256);
  });
}

// Stored blocks, then a final fixed block of count matches of 258 bytes from 32768 back.
ByteString FarMatchesAfter(std::initializer_list<ByteString> stored, int count) {
  return Written([&](RawStream& s) {
    for (const ByteString& block : stored) PutStored(s, false, block);
    BlockStart(s, true, 1);
    for (int i = 0; i < count; ++i) {
      PutFixed(s, 285);
      PutFixedDistance(s, 29);
      s.Bits(8191, 13);
    }
    PutFixed(s, 256);
  });
}

enum class Verdict { Inflates, Refused, CutShort };

struct CraftedCase {
  std::string name;
  Verdict verdict;
  const char* zlibMessage;  // for Refused
  ByteString stream;
};

std::vector<CraftedCase> CraftedCases() {
  const ByteString far = RandomBytes(32768, 31);
  DynamicCodes codeLengthsIncomplete = AbCodes();
  codeLengthsIncomplete.codeLengths = LengthsOf(19, {{0, 2}, {1, 2}, {2, 2}});
  DynamicCodes codeLengthsOversubscribed = AbCodes();
  codeLengthsOversubscribed.codeLengths = LengthsOf(19, {{0, 1}, {1, 2}, {2, 2}, {3, 2}});
  DynamicCodes noCodeLengthCode = AbCodes();
  noCodeLengthCode.codeLengths.assign(19, 0);
  // Were the repeat taken as one of zeros, the block would be whole.
  DynamicCodes repeatFirst = AbCodes();
  repeatFirst.ops = {{16, 0}};
  for (std::size_t i = 3; i < 258; ++i) repeatFirst.ops.push_back({repeatFirst.lit[i]});
  repeatFirst.ops.insert(repeatFirst.ops.end(), {{1}, {1}});
  DynamicCodes repeatPastEnd = AbCodes();
  for (std::size_t i = 0; i < 258; ++i) repeatPastEnd.ops.push_back({repeatPastEnd.lit[i]});
  repeatPastEnd.ops.push_back({17, 0});  // three zeros where two lengths are left
  // 'a' in one bit, the end of block and length 3 in two; the four distance codes in two bits
  // each, the last literal/length length repeated into them.
  DynamicCodes repeatIntoDistances{LengthsOf(258, {{'a', 1}, {256, 2}, {257, 2}}), {2, 2, 2, 2}};
  repeatIntoDistances.ops = {{18, 'a' - 11}, {1}, {18, 138 - 11}, {18, 255 - 'a' - 138 - 11}, {2}, {16, 2}};
  // Code words of every length from 1 to 15 in both codes, with all 286 and 30 of them sent.
  std::vector<int> longLit(286, 0), longDist(30, 0);
  for (int i = 0; i < 14; ++i) {
    longLit[static_cast<std::size_t>('a' + i)] = i + 1;
    longDist[static_cast<std::size_t>(i)] = i + 1;
  }
  longLit[285] = longLit[256] = 15;
  longDist[28] = longDist[29] = 15;

  std::vector<CraftedCase> cases = {
      {"block type 3", Verdict::Refused, "invalid block type", Written([](RawStream& s) {
         BlockStart(s, true, 3);
         s.Bits(0, 29);
       })},
      {"stored length and complement that do not match", Verdict::Refused, "invalid stored block lengths",
       Written([](RawStream& s) {
         PutStored(s, true, {'s', 't', 'o', 'r', 'e'}, 0x100);
       })},
      {"incomplete code-length code", Verdict::Refused, "invalid code lengths set", AbBlock(codeLengthsIncomplete)},
      {"over-subscribed code-length code", Verdict::Refused, "invalid code lengths set",
       AbBlock(codeLengthsOversubscribed)},
      // zlib reads every length as 0 in one bit, and then misses the end of block.
      {"code-length code without a code word", Verdict::Refused, "invalid code -- missing end-of-block",
       Written([&](RawStream& s) {
         PutDynamicHeader(s, true, noCodeLengthCode);
         for (int i = 0; i < 12; ++i) s.Bits(0, 30);
       })},
      {"repeat of the previous length first", Verdict::Refused, "invalid bit length repeat", AbBlock(repeatFirst)},
      {"repeat past the last length", Verdict::Refused, "invalid bit length repeat", AbBlock(repeatPastEnd)},
      {"no code for the end of block", Verdict::Refused, "invalid code -- missing end-of-block",
       AbBlock({LengthsOf(258, {{'a', 1}, {'b', 2}, {257, 2}}), {1, 1}})},
      {"incomplete literal/length code", Verdict::Refused, "invalid literal/lengths set",
       AbBlock({LengthsOf(258, {{'a', 2}, {'b', 2}, {256, 2}}), {1, 1}})},
      {"over-subscribed literal/length code", Verdict::Refused, "invalid literal/lengths set",
       AbBlock({LengthsOf(258, {{'a', 1}, {'b', 2}, {256, 2}, {257, 2}, {'c', 2}}), {1, 1}})},
      {"incomplete distance code of two 2-bit words", Verdict::Refused, "invalid distances set",
       AbBlock({AbCodes().lit, {2, 2}})},
      {"over-subscribed distance code", Verdict::Refused, "invalid distances set", AbBlock({AbCodes().lit, {1, 1, 1}})},
      {"a match first", Verdict::Refused, "invalid distance too far back", Written([](RawStream& s) {
         BlockStart(s, true, 1);
         PutFixed(s, 257);
         PutFixedDistance(s, 0);
         PutFixed(s, 256);
       })},
      // Expecting one byte, zlib stops before judging the match.
      {"a match from one byte before the stream", Verdict::Refused, "invalid distance too far back",
       AbThenMatch(257, 2)},  // distance 3
      {"a match 32768 back after 32767 bytes", Verdict::Refused, "invalid distance too far back",
       FarMatchesAfter({ByteString(far.begin(), far.end() - 1)}, 1)},
      {"the unused word of a one-word distance code", Verdict::Refused, "invalid distance code",
       Written([](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, true, {AbCodes().lit, {1}});
         lit.Put(s, 'a');
         lit.Put(s, 257);
         s.Code(1, 1);
         lit.Put(s, 256);
       })},
      {"a match where there is no distance code", Verdict::Refused, "invalid distance code", Written([](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, true, {AbCodes().lit, {0}});
         lit.Put(s, 'a');
         lit.Put(s, 257);
         s.Bits(0, 8);
         lit.Put(s, 256);
       })},
      {"the unused word of a one-word literal/length code", Verdict::Refused, "invalid literal/length code",
       Written([](RawStream& s) {
         PutDynamicHeader(s, true, {LengthsOf(257, {{256, 1}}), {0}});
         s.Code(1, 1);
         s.Bits(0, 8);
       })},
      // The fixed block's last five bits fall short of the seven of its end of block.
      {"a final block without its end", Verdict::CutShort, "",
       Written([](RawStream& s) { PutFixedLiterals(s, true, "ab", false); })},
      // The zeros after the end of block start a stored block, without its lengths.
      {"no final block", Verdict::CutShort, "", Written([](RawStream& s) { PutFixedLiterals(s, false, "a"); })},
      {"a stored block without its last bytes", Verdict::CutShort, "",
       Cut(Written([](RawStream& s) {
             PutStored(s, true, {'s', 't', 'o', 'r', 'e'});
           }),
           7)},
      {"a dynamic header without its last code lengths", Verdict::CutShort, "", Cut(AbBlock(AbCodes()), 30)},
      {"a single one-bit distance word used by a match", Verdict::Inflates, "", Written([](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, true, {AbCodes().lit, {1}});
         lit.Put(s, 'a');
         lit.Put(s, 257);
         dist.Put(s, 0);
         lit.Put(s, 256);
       })},
      {"no distance code in a block of literals", Verdict::Inflates, "", Written([](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, true, {AbCodes().lit, {0}});
         lit.Put(s, 'a');
         lit.Put(s, 'b');
         lit.Put(s, 256);
       })},
      {"a literal/length code of only the end of block in one bit", Verdict::Inflates, "", Written([](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, false, {LengthsOf(257, {{256, 1}}), {0}});
         lit.Put(s, 256);
         PutStored(s, true, {'o', 'k'});
       })},
      {"a repeat from the literal/length lengths into the distance lengths", Verdict::Inflates, "",
       Written([&](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, true, repeatIntoDistances);
         lit.Put(s, 'a');
         lit.Put(s, 257);
         dist.Put(s, 0);
         lit.Put(s, 257);
         dist.Put(s, 3);
         lit.Put(s, 256);
       })},
      {"stored blocks, empty and not", Verdict::Inflates, "", Written([](RawStream& s) {
         PutStored(s, false, {});
         PutStored(s, true, {'s', 't', 'o', 'r', 'e'});
       })},
      {"a match from the stream's first byte", Verdict::Inflates, "", AbThenMatch(257, 1)},  // distance 2
      {"a match 32768 back after 32768 bytes", Verdict::Inflates, "", FarMatchesAfter({far}, 1)},
      // The window has moved on many times under them.
      {"matches 32768 back after 100000 bytes", Verdict::Inflates, "",
       FarMatchesAfter({RandomBytes(65535, 32), RandomBytes(34465, 33)}, 300)},
      {"length 258 as symbol 284 with all its extra bits", Verdict::Inflates, "", Written([](RawStream& s) {
         PutFixedLiterals(s, true, "a", false);
         PutFixed(s, 284);
         s.Bits(31, 5);
         PutFixedDistance(s, 0);
         PutFixed(s, 256);
       })},
      {"code words of every length up to 15", Verdict::Inflates, "", Written([&](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, true, {longLit, longDist});
         for (int i = 0; i < 14; ++i) lit.Put(s, static_cast<std::size_t>('a' + i));
         for (std::size_t d = 0; d < 14; ++d) {
           lit.Put(s, 285);
           dist.Put(s, d);
           s.Bits(0, d < 4 ? 0 : static_cast<int>(d / 2 - 1));
         }
         for (int i = 0; i < 100; ++i) {
           lit.Put(s, 285);
           dist.Put(s, 1);
         }
         lit.Put(s, 285);
         dist.Put(s, 29);
         s.Bits(1234, 13);
         lit.Put(s, 285);
         dist.Put(s, 28);
         s.Bits(4321, 13);
         lit.Put(s, 256);
       })},
  };
  for (const std::size_t count : {287, 288}) {
    cases.push_back({std::to_string(count) + " literal/length codes", Verdict::Refused,
                     "too many length or distance symbols", AbBlock({CompleteLengths(count), {1, 1}})});
  }
  for (const std::size_t count : {31, 32}) {
    cases.push_back({std::to_string(count) + " distance codes", Verdict::Refused, "too many length or distance symbols",
                     AbBlock({AbCodes().lit, CompleteLengths(count)})});
  }
  for (const std::uint32_t symbol : {286, 287}) {
    cases.push_back({"fixed literal/length symbol " + std::to_string(symbol), Verdict::Refused,
                     "invalid literal/length code", AbThenMatch(symbol, 0)});
  }
  for (const std::uint32_t symbol : {30, 31}) {
    cases.push_back({"fixed distance symbol " + std::to_string(symbol), Verdict::Refused, "invalid distance code",
                     AbThenMatch(257, symbol)});
  }
  return cases;
}

TEST(Inflater, GivesZlibsVerdictOnHandWrittenStreams) {
  for (const CraftedCase& c : CraftedCases()) {
    SCOPED_TRACE(c.name);
    const ZlibInflated zlib = ZlibInflate(c.stream, std::size_t{1} << 20);
    switch (c.verdict) {
      case Verdict::Inflates:
        ASSERT_EQ(zlib.ret, Z_STREAM_END) << zlib.message;
        break;
      case Verdict::Refused:
        ASSERT_EQ(zlib.ret, Z_DATA_ERROR);
        ASSERT_EQ(zlib.message, c.zlibMessage);
        break;
      case Verdict::CutShort:
        ASSERT_TRUE(zlib.ret == Z_OK || zlib.ret == Z_BUF_ERROR) << zlib.ret << " " << zlib.message;
        break;
    }
    for (const Feeding& feeding : {Feeding{kAll}, Feeding{1}}) {
      const Inflated got = InflateWith(c.stream, std::size_t{1} << 20, feeding);
      SCOPED_TRACE(Described(feeding) + ", stream " + Hex(c.stream).substr(0, 200));
      EXPECT_EQ(got.fault, "");
      if (c.verdict == Verdict::Inflates) {
        EXPECT_EQ(got.status, InflaterStatus::End);
        EXPECT_EQ(FirstDifference(got.bytes, zlib.bytes), "");
        EXPECT_EQ(got.consumed, zlib.consumed);
        EXPECT_EQ(got.after, ByteString{});
      } else {
        EXPECT_EQ(got.status, InflaterStatus::Error);
      }
      // Expecting few bytes, a stream refused in its header is still refused, one refused
      // after some bytes is surplus.
      for (const std::uint64_t expected : {0, 1, 3}) EXPECT_EQ(DisagreementWithZlib(c.stream, expected, feeding), "");
    }
  }
}

TEST(Inflater, ReadsOnAfterTheByteTooManyAsZlibDoesUpToTheNextByte) {
  // Each case names what follows the byte too many, the first past the expected ones.
  struct Case {
    const char* name;
    std::uint64_t expected;
    InflaterStatus status;
    const char* zlibMessage;  // when zlib refuses
    ByteString stream;
  };
  // 15-bit code words for the match after the byte too many, looked up in second-level tables.
  std::vector<int> longLit(286, 0), longDist(16, 15);
  for (int i = 0; i < 14; ++i) {
    longLit[static_cast<std::size_t>('a' + i)] = i + 1;
    longDist[static_cast<std::size_t>(2 + i)] = i + 1;
  }
  longLit[285] = longLit[256] = 15;
  const Case cases[] = {
      {"a literal", 1, InflaterStatus::Surplus, nullptr,
       Written([](RawStream& s) { PutFixedLiterals(s, true, "abc"); })},
      {"the final block's end", 1, InflaterStatus::Surplus, nullptr,
       Written([](RawStream& s) { PutFixedLiterals(s, true, "ab"); })},
      {"a block's end, an empty stored block and a literal", 1, InflaterStatus::Surplus, nullptr,
       Written([](RawStream& s) {
         PutFixedLiterals(s, false, "ab");
         PutStored(s, false, {});
         PutFixedLiterals(s, true, "c");
       })},
      {"a block's end and a stored block's lengths", 1, InflaterStatus::Surplus, nullptr, Written([](RawStream& s) {
         PutFixedLiterals(s, false, "ab");
         PutStored(s, true, {'c', 'd'});
       })},
      {"a block's end, a dynamic header and a literal", 1, InflaterStatus::Surplus, nullptr, Written([](RawStream& s) {
         PutFixedLiterals(s, false, "ab");
         const auto [lit, dist] = PutDynamicHeader(s, true, AbCodes());
         PutAbData(s, lit, dist);
       })},
      {"a match of 15-bit code words", 1, InflaterStatus::Surplus, nullptr, Written([&](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, true, {longLit, longDist});
         lit.Put(s, 'a');
         lit.Put(s, 'b');
         lit.Put(s, 285);
         dist.Put(s, 0);
         lit.Put(s, 256);
       })},
      {"a match from the first byte, the byte too many counted", 1, InflaterStatus::Surplus, nullptr,
       AbThenMatch(257, 1)},  // distance 2
      // zlib does not judge the distance of a match it has no room for.
      {"a match from before the stream", 1, InflaterStatus::Surplus, nullptr, AbThenMatch(257, 2)},  // distance 3
      {"block type 3", 1, InflaterStatus::Error, "invalid block type", Written([](RawStream& s) {
         PutFixedLiterals(s, false, "ab");
         BlockStart(s, true, 3);
         s.Bits(0, 16);
       })},
      {"a stored length and complement that do not match", 1, InflaterStatus::Error, "invalid stored block lengths",
       Written([](RawStream& s) {
         PutFixedLiterals(s, false, "ab");
         PutStored(s, true, {'c', 'd'}, 1);
       })},
      {"an incomplete literal/length code", 1, InflaterStatus::Error, "invalid literal/lengths set",
       Written([](RawStream& s) {
         PutFixedLiterals(s, false, "ab");
         const auto [lit, dist] = PutDynamicHeader(s, true, {LengthsOf(258, {{'a', 2}, {'b', 2}, {256, 2}}), {1, 1}});
         PutAbData(s, lit, dist);
       })},
      {"literal/length symbol 286", 1, InflaterStatus::Error, "invalid literal/length code", AbThenMatch(286, 0)},
      {"distance symbol 30", 1, InflaterStatus::Error, "invalid distance code", AbThenMatch(257, 30)},
      {"the unused word of a one-word distance code", 1, InflaterStatus::Error, "invalid distance code",
       Written([](RawStream& s) {
         const auto [lit, dist] = PutDynamicHeader(s, true, {AbCodes().lit, {1}});
         lit.Put(s, 'a');
         lit.Put(s, 'b');
         lit.Put(s, 257);
         s.Code(1, 1);
         lit.Put(s, 256);
       })},
      // The five bits left in the last byte fall short of the next symbol: the input ended
      // inside the stream.
      {"the end of the input", 1, InflaterStatus::Error, nullptr,
       Written([](RawStream& s) { PutFixedLiterals(s, true, "ab", false); })},
      {"a literal, the byte too many the last of a match", 3, InflaterStatus::Surplus, nullptr,
       Written([](RawStream& s) {
         PutFixedLiterals(s, true, "a", false);
         PutFixed(s, 257);
         PutFixedDistance(s, 0);  // "aaaa"
         PutFixed(s, 'b');
         PutFixed(s, 256);
       })},
      {"nothing, the byte too many inside a match", 2, InflaterStatus::Surplus, nullptr, Written([](RawStream& s) {
         PutFixedLiterals(s, true, "a", false);
         PutFixed(s, 257);
         PutFixedDistance(s, 0);
         PutFixed(s, 'b');
         PutFixed(s, 256);
       })},
      {"a literal, the byte too many the last of a stored block", 1, InflaterStatus::Surplus, nullptr,
       Written([](RawStream& s) {
         PutStored(s, false, {'a', 'b'});
         PutFixedLiterals(s, true, "c");
       })},
      {"nothing, the byte too many inside a stored block", 1, InflaterStatus::Surplus, nullptr,
       Written([](RawStream& s) {
         PutStored(s, true, {'a', 'b', 'c'});
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", stream " + Hex(c.stream));
    const ZlibInflated zlib = ZlibInflate(c.stream, static_cast<std::size_t>(c.expected + 1));
    if (c.zlibMessage != nullptr) {
      ASSERT_EQ(zlib.ret, Z_DATA_ERROR);
      ASSERT_EQ(zlib.message, c.zlibMessage);
    } else {
      ASSERT_NE(zlib.ret, Z_DATA_ERROR) << zlib.message;
      ASSERT_EQ(zlib.bytes.size(), c.expected + 1);
      ASSERT_EQ(zlib.consumed == c.stream.size() && zlib.ret != Z_STREAM_END, c.status == InflaterStatus::Error);
    }
    for (const Feeding& feeding : {Feeding{kAll}, Feeding{1}}) {
      const Inflated got = InflateWith(c.stream, c.expected, feeding);
      SCOPED_TRACE(Described(feeding));
      EXPECT_EQ(got.fault, "");
      EXPECT_EQ(got.status, c.status);
      if (c.status == InflaterStatus::Surplus) {
        EXPECT_EQ(got.bytes, ByteString(zlib.bytes.begin(), zlib.bytes.end() - 1));
        EXPECT_EQ(got.consumed, zlib.consumed);
      }
    }
  }
}

TEST(Inflater, RestHoldsTheBytesAfterTheStreamWhereverItEnds) {
  // The stream's end sweeps the input across its first 64 KiB, with more bytes after it than
  // one symbol's reading needs: a stored block of n bytes, then a fixed one with three literals.
  const ByteString stored = RandomBytes(65535, 61);
  const ByteString after = RandomBytes(3000, 62);
  const ByteString fixed = Written([](RawStream& s) { PutFixedLiterals(s, true, "xyz"); });
  for (std::size_t n = 64000; n <= stored.size(); ++n) {
    // The stored block whole bytes at a time: its type byte, its length and the complement.
    const auto lo = static_cast<unsigned char>(n), hi = static_cast<unsigned char>(n >> 8);
    ByteString input = {0x00, lo, hi, static_cast<unsigned char>(~lo), static_cast<unsigned char>(~hi)};
    input.reserve(input.size() + n + fixed.size() + after.size());
    input.insert(input.end(), stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n));
    input.insert(input.end(), fixed.begin(), fixed.end());
    const std::size_t streamSize = input.size();
    input.insert(input.end(), after.begin(), after.end());
    for (const Feeding& feeding : {Feeding{kAll}, Feeding{1000}}) {
      const Inflated got = InflateWith(input, n + 3, feeding);
      SCOPED_TRACE(std::to_string(n) + " stored bytes, " + Described(feeding));
      ASSERT_EQ(got.status, InflaterStatus::End);
      ASSERT_EQ(got.bytes.size(), n + 3);
      ASSERT_TRUE(std::equal(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n), got.bytes.begin()));
      ASSERT_EQ(ByteString(got.bytes.end() - 3, got.bytes.end()), (ByteString{'x', 'y', 'z'}));
      ASSERT_EQ(got.consumed, streamSize);
      ASSERT_EQ(FirstDifference(got.after, after), "");
    }
  }
}

TEST(Inflater, GivesOneResultHoweverTheInputIsGivenAndTheOutputTaken) {
  // Stored blocks of 65535 bytes overfill the input buffer; the damaged stream is refused after
  // all its output, at a block of type 3 in place of its empty final one; the short expectation
  // stops the last as surplus.
  const ByteString data = Joined({RandomBytes(150000, 41), TextLike(100000, 42)});
  ByteString damaged = ZlibDeflate(TextLike(100000, 43), {"", 9, Z_DEFAULT_STRATEGY, 8, 100000, Z_SYNC_FLUSH});
  ASSERT_EQ(ByteString(damaged.end() - 2, damaged.end()), (ByteString{0x03, 0x00}));
  damaged.resize(damaged.size() - 2);
  damaged.push_back(0x07);
  struct Case {
    const char* name;
    ByteString stream;
    std::uint64_t expected;
    InflaterStatus status;
  };
  const Case cases[] = {
      {"stored then dynamic", ZlibDeflate(data, {"", 0, Z_DEFAULT_STRATEGY, 8, 150000, Z_FULL_FLUSH}), data.size(),
       InflaterStatus::End},
      {"damaged", damaged, 100000, InflaterStatus::Error},
      {"surplus", ZlibDeflate(data, {"", 6}), data.size() - 5000, InflaterStatus::Surplus},
  };
  const Feeding feedings[] = {{1},     {2, 4096, 4096}, {3, 300, 7},          {511},
                              {512},   {513, 1, 1},     {4095, 65536, 10000}, {65535, 65536},
                              {65536}, {65537},         {100000, 65536},      {kAll, 4096, 4096}};
  for (const Case& c : cases) {
    const Inflated whole = InflateWith(c.stream, c.expected, {});
    ASSERT_EQ(whole.fault, "") << c.name;
    ASSERT_EQ(whole.status, c.status) << c.name;
    for (const Feeding& feeding : feedings) {
      const Inflated got = InflateWith(c.stream, c.expected, feeding);
      SCOPED_TRACE(std::string(c.name) + ", " + Described(feeding));
      EXPECT_EQ(got.fault, "");
      EXPECT_EQ(got.status, whole.status);
      EXPECT_EQ(FirstDifference(got.bytes, whole.bytes), "");
      EXPECT_EQ(got.consumed, whole.consumed);
      EXPECT_EQ(got.after, whole.after);
    }
  }
}

}  // namespace
