#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image_io.h"

namespace host {

// Inflates a raw deflate stream (no zlib header or checksum) that should give a known number of
// bytes, refusing every stream zlib's inflate refuses: over-subscribed and incomplete prefix codes
// (but for zlib's one allowed case, a single one-bit code word for literals/lengths or
// distances), too many length or distance symbols, a bad code-length repeat, no end-of-block
// code, literal/length symbols 286 and 287 and distance symbols 30 and 31, a distance reaching
// back before the stream's start, stored lengths that do not match, block type 3. It may refuse
// more than zlib where zlib would refuse later anyway (a code-length code with no code at all).
//
// Input is given in pieces and copied in; output is taken as it comes from a window that keeps
// the last 32 KiB of it for the stream's matches. Output beyond the expected bytes is never
// written: the stream stops there, as surplus, once it has gone on as zlib does to the next
// symbol that would write.
class Inflater {
 public:
  enum class Status {
    NeedInput,  // give more input, or Finish
    Output,     // the window is full: take what is ready and run again
    End,        // the final block ended; Rest() holds the input after it
    Surplus,    // the stream would inflate a byte beyond the expected ones
    Error,      // refused, or (after Finish) the input ended inside the stream
  };

  // room: bytes the window has past its history, at least one unit of what is taken at a time.
  Inflater(std::uint64_t expected, std::size_t room);

  // Copies in as much of bytes as there is room for; answers how much.
  std::size_t Give(const unsigned char* bytes, std::size_t n);
  // No more input follows: the stream must end within what was given.
  void Finish() { last_ = true; }

  // Inflates until it needs more input or room, or the stream ends or is refused. Once it gave
  // End, Surplus or Error, it gives that again.
  Status Run();

  // Inflated bytes not taken yet, and taking the first n of them.
  std::span<const unsigned char> Ready() const { return {taken_, out_}; }
  void Take(std::size_t n) { taken_ += n; }

  std::uint64_t Produced() const { return produced_; }
  // Input bytes the stream has used up to where it stopped, its last partial byte included.
  std::uint64_t Consumed() const;
  // After End: the given bytes past the stream.
  std::span<const unsigned char> Rest() const;

 private:
  enum class Mode { BlockStart, Stored, Codes, Done };

  // Each step answers a status to stop with, or none to go on.
  using Step = std::optional<Status>;

  Status Stop(Status status);
  void Slide();
  Step BlockHeader();
  Step DynamicHeader();
  Step StoredBlock();
  Step Codes();
  Step DrainSymbol();

  // The bit reader over the input, for the block headers (the code loop keeps its own copy).
  void Refill();
  std::uint32_t Bits(int n) const {
    return static_cast<std::uint32_t>(bitBuffer_ & ((std::uint64_t{1} << n) - 1));
  }
  void Drop(int n) {
    bitBuffer_ >>= n;
    bitsLeft_ -= static_cast<unsigned>(n);
  }
  // Until Finish: less input given past the reading point than a header or symbol may need.
  bool ShortOfInput() const;
  bool Overrun() const;

  std::uint64_t expected_;
  std::uint64_t produced_ = 0;
  Mode mode_ = Mode::BlockStart;
  Status final_ = Status::NeedInput;  // once End, Surplus or Error
  bool lastBlock_ = false;
  bool last_ = false;
  bool draining_ = false;  // the byte one too many has come
  std::uint32_t storedLeft_ = 0;

  std::vector<unsigned char> input_;
  const unsigned char* in_;  // next byte to load into the bit buffer
  unsigned char* inEnd_;     // end of the given bytes
  std::uint64_t dropped_ = 0;  // input bytes moved out of the buffer
  std::uint64_t bitBuffer_ = 0;
  unsigned bitsLeft_ = 0;

  PixelVector<unsigned char> window_;
  unsigned char* out_;
  const unsigned char* taken_;
  unsigned char* windowEnd_;

  const std::uint32_t* litLen_ = nullptr;
  const std::uint32_t* dist_ = nullptr;
  std::vector<std::uint32_t> dynamicLitLen_;
  std::vector<std::uint32_t> dynamicDist_;
};

}  // namespace host
