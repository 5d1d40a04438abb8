#include "inflater.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace host {
namespace {

// A table entry: the code word's length in bits 0-3, extra bits (or a subtable's index bits) in
// bits 4-7, what it stands for in bits 8-11, its value (literal, base length or distance, or the
// subtable's offset) from bit 16. An entry with none of kLiteral, kValue, kEnd is refused.
constexpr std::uint32_t kLiteral = 0x100;
constexpr std::uint32_t kValue = 0x200;  // a length or a distance, with extra bits
constexpr std::uint32_t kEnd = 0x400;
constexpr std::uint32_t kSub = 0x800;

constexpr int kLitLenBits = 10;
constexpr int kDistBits = 8;
constexpr int kCodeLengthBits = 7;
constexpr int kMaxCodeBits = 15;
constexpr std::size_t kLitLenEntries = (std::size_t{1} << kLitLenBits) + 288 * (std::size_t{1} << (kMaxCodeBits - kLitLenBits));
constexpr std::size_t kDistEntries = (std::size_t{1} << kDistBits) + 32 * (std::size_t{1} << (kMaxCodeBits - kDistBits));

constexpr std::size_t kHistory = 32768;
constexpr std::size_t kMaxMatch = 258;
// Word copies of a match may write this far past its end.
constexpr std::size_t kCopySlack = 32;
constexpr std::size_t kInputRoom = 64 * 1024;
// Until the input is finished, a block header (at most about 300 bytes) or a symbol is decoded
// only with this much given past the reading point, so that it never reads past what is given.
constexpr std::ptrdiff_t kMargin = 512;
// After Finish the reader may run into the zeros past the given bytes, within this padding; any
// bit used there is an overrun, and refused.
constexpr std::size_t kPadding = 1024;
constexpr std::ptrdiff_t kOverrunStop = 16;
// Bytes kept before the reading point when the input moves up: the bit buffer's.
constexpr std::ptrdiff_t kLookBehind = 8;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                     33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code-length code's lengths are sent in.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::uint32_t Entry(std::uint32_t kind, std::uint32_t value, std::uint32_t extra = 0) {
  return value << 16 | kind | extra << 4;
}

// What each symbol stands for; 286, 287 (literal/length) and 30, 31 (distance) have code words
// in the fixed code but are refused.
struct SymbolEntries {
  std::array<std::uint32_t, 288> litLen{};
  std::array<std::uint32_t, 32> dist{};
  std::array<std::uint32_t, 19> codeLength{};

  constexpr SymbolEntries() {
    for (std::uint32_t s = 0; s < 256; ++s) litLen[s] = Entry(kLiteral, s);
    litLen[256] = kEnd;
    for (std::size_t i = 0; i < kLengthBase.size(); ++i) litLen[257 + i] = Entry(kValue, kLengthBase[i], kLengthExtra[i]);
    for (std::size_t i = 0; i < kDistBase.size(); ++i) dist[i] = Entry(kValue, kDistBase[i], kDistExtra[i]);
    for (std::uint32_t s = 0; s < 19; ++s) codeLength[s] = Entry(kLiteral, s);
  }
};
constexpr SymbolEntries kSymbols;

std::uint32_t Reversed(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i, code >>= 1) out = out << 1 | (code & 1u);
  return out;
}

// The decoding table of a canonical prefix code given by its code lengths, in zlib's terms: an
// over-subscribed set is refused, an incomplete one too unless incompleteAllowed and it is a
// single one-bit code word (every other lookup then refused); a set with no code word at all
// gives a table that refuses every lookup, when incompleteAllowed.
bool BuildTable(const std::uint8_t* lengths, std::size_t n, const std::uint32_t* entries, int primaryBits,
                bool incompleteAllowed, std::uint32_t* table) {
  std::array<int, kMaxCodeBits + 1> count{};
  for (std::size_t s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  int longest = kMaxCodeBits;
  while (longest > 0 && count[static_cast<std::size_t>(longest)] == 0) --longest;
  const std::size_t primary = std::size_t{1} << primaryBits;
  std::fill_n(table, primary, 0u);
  if (longest == 0) return incompleteAllowed;
  int left = 1;
  for (std::size_t length = 1; length <= kMaxCodeBits; ++length) {
    left = (left << 1) - count[length];
    if (left < 0) return false;
  }
  if (left > 0 && (!incompleteAllowed || longest != 1)) return false;

  std::array<std::uint32_t, kMaxCodeBits + 1> next{};
  std::uint32_t code = 0;
  for (std::size_t length = 1; length <= kMaxCodeBits; ++length) {
    code = (code + static_cast<std::uint32_t>(count[length - 1])) << 1;
    next[length] = code;
  }
  const int subBits = std::max(0, longest - primaryBits);
  std::size_t free = primary;
  for (std::size_t s = 0; s < n; ++s) {
    const int length = lengths[s];
    if (length == 0) continue;
    const std::uint32_t word = Reversed(next[static_cast<std::size_t>(length)]++, length);
    const std::uint32_t entry = entries[s] | static_cast<std::uint32_t>(length);
    if (length <= primaryBits) {
      for (std::size_t i = word; i < primary; i += std::size_t{1} << length) table[i] = entry;
      continue;
    }
    std::uint32_t& link = table[word & (primary - 1)];
    if (link == 0) {
      link = Entry(kSub, static_cast<std::uint32_t>(free), static_cast<std::uint32_t>(subBits));
      std::fill_n(table + free, std::size_t{1} << subBits, 0u);
      free += std::size_t{1} << subBits;
    }
    std::uint32_t* sub = table + (link >> 16);
    for (std::size_t i = word >> primaryBits; i < (std::size_t{1} << subBits); i += std::size_t{1} << (length - primaryBits))
      sub[i] = entry;
  }
  return true;
}

struct FixedTables {
  std::vector<std::uint32_t> litLen = std::vector<std::uint32_t>(kLitLenEntries);
  std::vector<std::uint32_t> dist = std::vector<std::uint32_t>(kDistEntries);

  FixedTables() {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    BuildTable(lengths.data(), lengths.size(), kSymbols.litLen.data(), kLitLenBits, false, litLen.data());
    std::fill(lengths.begin(), lengths.begin() + 32, 5);
    BuildTable(lengths.data(), 32, kSymbols.dist.data(), kDistBits, false, dist.data());
  }
};

const FixedTables& Fixed() {
  static const FixedTables tables;
  return tables;
}

// The entry for the code word at the bottom of bits.
std::uint32_t Lookup(const std::uint32_t* table, int primaryBits, std::uint64_t bits) {
  const std::uint32_t entry = table[bits & ((std::uint64_t{1} << primaryBits) - 1)];
  if (!(entry & kSub)) return entry;
  return table[(entry >> 16) + ((bits >> primaryBits) & ((1u << ((entry >> 4) & 15)) - 1))];
}

std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <std::size_t N>
void CopyWord(unsigned char* to, const unsigned char* from) {
  unsigned char word[N];
  std::memcpy(word, from, N);
  std::memcpy(to, word, N);
}

// A match of length bytes from distance back, in words: each word read is either wholly behind
// the point written, or (distance under 8) repeats the last distance bytes. May write up to 15
// bytes past the match.
void CopyMatch(unsigned char* out, std::size_t distance, std::size_t length) {
  const unsigned char* from = out - distance;
  unsigned char* const end = out + length;
  if (distance >= 16) {
    do {
      CopyWord<16>(out, from);
      out += 16;
      from += 16;
    } while (out < end);
  } else if (distance >= 8) {
    do {
      CopyWord<8>(out, from);
      out += 8;
      from += 8;
    } while (out < end);
  } else if (distance == 1) {
    const std::uint64_t repeated = from[0] * 0x0101010101010101ull;
    do {
      std::memcpy(out, &repeated, 8);
      out += 8;
    } while (out < end);
  } else {
    do {
      CopyWord<8>(out, from);
      out += distance;
      from += distance;
    } while (out < end);
  }
}

}  // namespace

Inflater::Inflater(std::uint64_t expected, std::size_t room)
    : expected_(expected),
      input_(kInputRoom + kPadding),
      in_(input_.data()),
      inEnd_(input_.data()),
      window_(kHistory + 2 * room + kMaxMatch + kCopySlack),
      out_(window_.data()),
      taken_(window_.data()),
      windowEnd_(window_.data() + window_.size() - kCopySlack),
      dynamicLitLen_(kLitLenEntries),
      dynamicDist_(kDistEntries) {}

std::size_t Inflater::Give(const unsigned char* bytes, std::size_t n) {
  unsigned char* const base = input_.data();
  if (static_cast<std::size_t>(base + kInputRoom - inEnd_) < n) {
    const unsigned char* keep = in_ - std::min(kLookBehind, in_ - base);
    const std::size_t kept = static_cast<std::size_t>(inEnd_ - keep);
    std::memmove(base, keep, kept);
    dropped_ += static_cast<std::uint64_t>(keep - base);
    in_ = base + (in_ - keep);
    inEnd_ = base + kept;
  }
  const std::size_t k = std::min(n, static_cast<std::size_t>(base + kInputRoom - inEnd_));
  std::memcpy(inEnd_, bytes, k);
  inEnd_ += k;
  return k;
}

std::uint64_t Inflater::Consumed() const {
  return dropped_ + static_cast<std::uint64_t>(in_ - input_.data()) - bitsLeft_ / 8;
}

std::span<const unsigned char> Inflater::Rest() const {
  return {input_.data() + (Consumed() - dropped_), inEnd_};
}

bool Inflater::ShortOfInput() const { return !last_ && inEnd_ - in_ < kMargin; }

bool Inflater::Overrun() const { return (in_ - inEnd_) * 8 > static_cast<std::ptrdiff_t>(bitsLeft_); }

void Inflater::Refill() {
  bitBuffer_ |= Load64(in_) << bitsLeft_;
  in_ += (63 - bitsLeft_) >> 3;
  bitsLeft_ |= 56;
}

Inflater::Status Inflater::Stop(Status status) {
  if (status == Status::End || status == Status::Surplus || status == Status::Error) final_ = status;
  return status;
}

void Inflater::Slide() {
  unsigned char* const base = window_.data();
  const unsigned char* keep = std::max<const unsigned char*>(base, std::min<const unsigned char*>(taken_, out_ - kHistory));
  const std::size_t kept = static_cast<std::size_t>(out_ - keep);
  std::memmove(base, keep, kept);
  taken_ = base + (taken_ - keep);
  out_ = base + kept;
}

Inflater::Status Inflater::Run() {
  if (final_ != Status::NeedInput) return final_;
  if (out_ > windowEnd_ - kMaxMatch) {
    Slide();
    if (out_ > windowEnd_ - kMaxMatch) return Status::Output;
  }
  for (;;) {
    Step step;
    switch (mode_) {
      case Mode::BlockStart:
        step = BlockHeader();
        break;
      case Mode::Stored:
        step = StoredBlock();
        break;
      case Mode::Codes:
        step = Codes();
        break;
      case Mode::Done:
        step = Overrun() ? Status::Error : draining_ ? Status::Surplus : Status::End;
        break;
    }
    if (step) return Stop(*step);
  }
}

Inflater::Step Inflater::BlockHeader() {
  if (lastBlock_) {
    mode_ = Mode::Done;
    return std::nullopt;
  }
  // After Finish every step before this one has refused an overrun, so the header's reads stay
  // within the padding.
  if (ShortOfInput()) return Status::NeedInput;
  Refill();
  lastBlock_ = Bits(1) != 0;
  const std::uint32_t type = Bits(3) >> 1;
  Drop(3);
  switch (type) {
    case 0: {
      Drop(static_cast<int>(bitsLeft_ % 8));
      Refill();
      const std::uint32_t length = Bits(16);
      Drop(16);
      const std::uint32_t complement = Bits(16);
      Drop(16);
      if (Overrun() || length != (~complement & 0xffffu)) return Status::Error;
      // The bytes are copied straight from the input: those the bit buffer holds go back.
      in_ -= bitsLeft_ / 8;
      bitBuffer_ = 0;
      bitsLeft_ = 0;
      storedLeft_ = length;
      mode_ = Mode::Stored;
      return std::nullopt;
    }
    case 1:
      litLen_ = Fixed().litLen.data();
      dist_ = Fixed().dist.data();
      mode_ = Mode::Codes;
      return std::nullopt;
    case 2:
      return DynamicHeader();
    default:
      return Status::Error;
  }
}

Inflater::Step Inflater::DynamicHeader() {
  const std::uint32_t litLenCount = Bits(5) + 257;
  Drop(5);
  const std::uint32_t distCount = Bits(5) + 1;
  Drop(5);
  const std::uint32_t codeLengthCount = Bits(4) + 4;
  Drop(4);
  if (litLenCount > 286 || distCount > 30) return Status::Error;

  std::array<std::uint8_t, 19> codeLengthLengths{};
  for (std::uint32_t i = 0; i < codeLengthCount; ++i) {
    if (bitsLeft_ < 3) Refill();
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(Bits(3));
    Drop(3);
  }
  std::array<std::uint32_t, std::size_t{1} << kCodeLengthBits> codeLengthTable{};
  if (!BuildTable(codeLengthLengths.data(), codeLengthLengths.size(), kSymbols.codeLength.data(), kCodeLengthBits,
                  false, codeLengthTable.data()))
    return Status::Error;

  // The literal/length and distance code lengths, one run: a repeat may cross from one to the other.
  std::array<std::uint8_t, 286 + 30> lengths{};
  const std::uint32_t total = litLenCount + distCount;
  for (std::uint32_t n = 0; n < total;) {
    Refill();
    const std::uint32_t entry = codeLengthTable[Bits(kCodeLengthBits)];
    Drop(static_cast<int>(entry & 15));
    const std::uint32_t symbol = entry >> 16;
    if (symbol < 16) {
      lengths[n++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    if (symbol == 16) {
      if (n == 0) return Status::Error;
      value = lengths[n - 1];
      repeat = 3 + Bits(2);
      Drop(2);
    } else if (symbol == 17) {
      repeat = 3 + Bits(3);
      Drop(3);
    } else {
      repeat = 11 + Bits(7);
      Drop(7);
    }
    if (n + repeat > total) return Status::Error;
    std::fill_n(lengths.begin() + n, repeat, value);
    n += repeat;
  }
  if (Overrun() || lengths[256] == 0) return Status::Error;
  if (!BuildTable(lengths.data(), litLenCount, kSymbols.litLen.data(), kLitLenBits, true, dynamicLitLen_.data()) ||
      !BuildTable(lengths.data() + litLenCount, distCount, kSymbols.dist.data(), kDistBits, true, dynamicDist_.data()))
    return Status::Error;
  litLen_ = dynamicLitLen_.data();
  dist_ = dynamicDist_.data();
  mode_ = Mode::Codes;
  return std::nullopt;
}

Inflater::Step Inflater::StoredBlock() {
  while (storedLeft_ > 0) {
    // Its bytes would all be too many.
    if (draining_) return Status::Surplus;
    const auto given = static_cast<std::size_t>(inEnd_ - in_);
    if (given == 0) return last_ ? Status::Error : Status::NeedInput;
    const std::uint64_t expectedLeft = expected_ - produced_;
    if (expectedLeft == 0) {
      // The byte one too many is used; the stream stops here unless it was the block's last.
      ++in_;
      if (--storedLeft_ > 0) return Status::Surplus;
      draining_ = true;
      break;
    }
    const auto room = static_cast<std::size_t>(windowEnd_ - out_);
    if (room == 0) return Status::Output;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({storedLeft_, given, room, expectedLeft}));
    std::memcpy(out_, in_, n);
    out_ += n;
    in_ += n;
    produced_ += n;
    storedLeft_ -= static_cast<std::uint32_t>(n);
  }
  mode_ = Mode::BlockStart;
  return std::nullopt;
}

Inflater::Step Inflater::Codes() {
  if (ShortOfInput()) return Status::NeedInput;
  if (draining_) return DrainSymbol();
  std::uint64_t bits = bitBuffer_;
  unsigned left = bitsLeft_;
  const unsigned char* in = in_;
  unsigned char* out = out_;
  const unsigned char* const inStop = last_ ? inEnd_ + kOverrunStop : inEnd_ - kMargin;
  const unsigned char* const outStop = windowEnd_ - kMaxMatch;
  const unsigned char* const windowStart = window_.data();
  const std::uint64_t expectedLeft = expected_ - produced_;
  // Where the expected bytes end, if within the window; a match or literal never reaches past
  // outStop's room otherwise.
  const unsigned char* const limit =
      expectedLeft < static_cast<std::uint64_t>(windowEnd_ - out) ? out + expectedLeft : windowEnd_;
  const std::uint32_t* const litLen = litLen_;
  const std::uint32_t* const dist = dist_;

  Step step;
  for (;;) {
    if (out > outStop) {
      step = Status::Output;
      break;
    }
    if (in > inStop) {
      step = last_ ? Status::Error : Status::NeedInput;
      break;
    }
    // At least 56 bits: a length, its distance and both their extra bits take at most 48.
    bits |= Load64(in) << left;
    in += (63 - left) >> 3;
    left |= 56;

    const std::uint32_t entry = Lookup(litLen, kLitLenBits, bits);
    const unsigned codeBits = entry & 15;
    if (entry & kLiteral) {
      bits >>= codeBits;
      left -= codeBits;
      if (out == limit) {
        draining_ = true;
        break;
      }
      *out++ = static_cast<unsigned char>(entry >> 16);
      continue;
    }
    if (!(entry & kValue)) {
      if (entry & kEnd) {
        bits >>= codeBits;
        left -= codeBits;
        mode_ = Mode::BlockStart;
      } else {
        step = Status::Error;
      }
      break;
    }
    bits >>= codeBits;
    const unsigned lengthExtra = (entry >> 4) & 15;
    const std::size_t length = (entry >> 16) + (bits & ((1u << lengthExtra) - 1));
    bits >>= lengthExtra;
    left -= codeBits + lengthExtra;

    const std::uint32_t far = Lookup(dist, kDistBits, bits);
    if (!(far & kValue)) {
      step = Status::Error;
      break;
    }
    const unsigned distBits = far & 15, distExtra = (far >> 4) & 15;
    bits >>= distBits;
    const std::size_t distance = (far >> 16) + (bits & ((1u << distExtra) - 1));
    bits >>= distExtra;
    left -= distBits + distExtra;
    if (distance > static_cast<std::size_t>(out - windowStart)) {
      step = Status::Error;
      break;
    }
    if (length > static_cast<std::size_t>(limit - out)) {
      // The expected bytes' last ones; the stream stops inside the match unless only its last
      // byte was one too many.
      const std::size_t beyond = length - static_cast<std::size_t>(limit - out);
      for (const unsigned char* from = out - distance; out < limit;) *out++ = *from++;
      if (beyond == 1) {
        draining_ = true;
      } else {
        step = Status::Surplus;
      }
      break;
    }
    CopyMatch(out, distance, length);
    out += length;
  }
  bitBuffer_ = bits;
  bitsLeft_ = left;
  in_ = in;
  produced_ += static_cast<std::uint64_t>(out - out_);
  out_ = out;
  if (last_ && Overrun()) return Status::Error;
  return step;
}

// After the byte one too many, zlib goes on decoding, as it does whenever its output is full,
// through the symbols that give no byte (block ends and headers, empty stored blocks) and the
// next one that would give some, refusing what it refuses there; then it stops. So does this.
Inflater::Step Inflater::DrainSymbol() {
  Refill();
  const std::uint32_t entry = Lookup(litLen_, kLitLenBits, bitBuffer_);
  if (!(entry & (kLiteral | kValue | kEnd))) return Status::Error;
  Drop(static_cast<int>(entry & 15));
  if (entry & kEnd) {
    mode_ = Mode::BlockStart;
    return Overrun() ? Step(Status::Error) : std::nullopt;
  }
  if (entry & kValue) {
    Drop(static_cast<int>((entry >> 4) & 15));
    const std::uint32_t far = Lookup(dist_, kDistBits, bitBuffer_);
    if (!(far & kValue)) return Status::Error;
    // zlib checks how far back a match reaches only once it has room to copy it.
    Drop(static_cast<int>((far & 15) + ((far >> 4) & 15)));
  }
  return Overrun() ? Status::Error : Status::Surplus;
}

}  // namespace host
