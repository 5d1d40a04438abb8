// PNG files whose zlib stream is written bit by bit, for data no ordinary compressor makes:
// dynamic blocks whose prefix codes are given as code lengths, complete or not.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace deflate_test {

using Bytes = std::vector<unsigned char>;

class BitWriter {
 public:
  // value's count low bits, first bit first, as deflate packs its header fields.
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1u);
  }
  // A prefix code word, most significant bit first.
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1u);
  }
  Bytes Finish() { return bytes_; }

 private:
  void Bit(std::uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<unsigned char>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  int used_ = 0;
};

// The canonical code words for a set of code lengths (0: the symbol has no code).
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  std::array<std::uint32_t, 17> count{}, next{};
  for (const int l : lengths) ++count[static_cast<std::size_t>(l)];
  count[0] = 0;
  std::uint32_t code = 0;
  for (std::size_t bits = 1; bits < next.size(); ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[static_cast<std::size_t>(lengths[s])]++;
  return codes;
}

// One final dynamic block holding data as literals: literal/length code lengths litLengths (at
// least 257), distance code lengths distLengths, and the code-length code codeLengthLengths
// (19, in symbol order) that every length is written with, one symbol each.
struct DynamicBlock {
  std::vector<int> litLengths;
  std::vector<int> distLengths;
  std::vector<int> codeLengthLengths;
};

inline std::uint32_t Adler32(const Bytes& data) {
  std::uint32_t a = 1, b = 0;
  for (const unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// A zlib stream (32 KiB window) of the block, with data's Adler-32; with ended false it stops
// right after the data, without the end of block and the checksum.
inline Bytes ZlibStream(const DynamicBlock& block, const Bytes& data, bool ended = true) {
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitWriter w;
  w.Bits(1, 1);  // final
  w.Bits(2, 2);  // dynamic
  w.Bits(static_cast<std::uint32_t>(block.litLengths.size() - 257), 5);
  w.Bits(static_cast<std::uint32_t>(block.distLengths.size() - 1), 5);
  w.Bits(19 - 4, 4);
  for (const int symbol : kOrder) w.Bits(static_cast<std::uint32_t>(block.codeLengthLengths[symbol]), 3);
  const std::vector<std::uint32_t> lengthCodes = CanonicalCodes(block.codeLengthLengths);
  auto writeLengths = [&](const std::vector<int>& lengths) {
    for (const int l : lengths) w.Code(lengthCodes[static_cast<std::size_t>(l)], block.codeLengthLengths[static_cast<std::size_t>(l)]);
  };
  writeLengths(block.litLengths);
  writeLengths(block.distLengths);
  const std::vector<std::uint32_t> litCodes = CanonicalCodes(block.litLengths);
  for (const unsigned char c : data) w.Code(litCodes[c], block.litLengths[c]);
  if (ended) w.Code(litCodes[256], block.litLengths[256]);
  Bytes stream = {0x78, 0x01};
  const Bytes deflated = w.Finish();
  stream.insert(stream.end(), deflated.begin(), deflated.end());
  if (!ended) return stream;
  const std::uint32_t adler = Adler32(data);
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<unsigned char>(adler >> shift));
  return stream;
}

// The filtered rows of one white opaque RGBA pixel (filter byte 0, then 255 four times), and
// a block for them whose three codes are complete: literals 0 and 255 and the end of block,
// two distance codes, the code-length code for lengths 0, 1 and 2.
inline Bytes WhitePixelRows() { return {0, 255, 255, 255, 255}; }

inline DynamicBlock WhitePixelBlock() {
  DynamicBlock block;
  block.litLengths.assign(257, 0);
  block.litLengths[0] = 1;
  block.litLengths[255] = 2;
  block.litLengths[256] = 2;
  block.distLengths = {1, 1};
  block.codeLengthLengths.assign(19, 0);
  block.codeLengthLengths[0] = 1;
  block.codeLengthLengths[1] = 2;
  block.codeLengthLengths[2] = 2;
  return block;
}

// The three ways the block's codes can be incomplete that zlib refuses, each with one code
// word left unused, and the message zlib gives.
struct IncompleteCode {
  const char* name;
  DynamicBlock block;
  const char* zlibMessage;
};

inline std::vector<IncompleteCode> IncompleteCodes() {
  DynamicBlock codeLengths = WhitePixelBlock();
  codeLengths.codeLengthLengths[0] = 2;  // 0, 1, 2 in 2 bits each: one word of four unused
  DynamicBlock literals = WhitePixelBlock();
  literals.litLengths[0] = 2;  // 0, 255, end in 2 bits each
  DynamicBlock distances = WhitePixelBlock();
  distances.distLengths = {2, 2};  // two words of four
  return {{"code_length_code", codeLengths, "invalid code lengths set"},
          {"literal_length_code", literals, "invalid literal/lengths set"},
          {"distance_code", distances, "invalid distances set"}};
}

// An 8-bit PNG of the given size and colour type whose image data is stream, in one IDAT chunk.
inline Bytes PngFile(std::uint32_t width, std::uint32_t height, unsigned char colourType, const Bytes& stream) {
  Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
  auto chunk = [&](const char* type, const Bytes& data) {
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<unsigned char>(data.size() >> shift));
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    const auto crc = static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start)));
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<unsigned char>(crc >> shift));
  };
  Bytes header;
  for (const std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<unsigned char>(v >> shift));
  header.insert(header.end(), {8, colourType, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", stream);
  chunk("IEND", {});
  return file;
}

// A 1 x 1 RGBA PNG whose image data is stream.
inline Bytes OnePixelPng(const Bytes& stream) { return PngFile(1, 1, 6, stream); }

}  // namespace deflate_test
