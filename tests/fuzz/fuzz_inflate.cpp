// Raw deflate streams from anywhere, inflated by the host's inflater and by zlib: the two must
// agree on every stream. Each stream ends (the same bytes, the same input used, the same input
// left after it) or is refused by both; with room for fewer bytes than the stream gives, both
// stop at the first byte too many, having used the same input. The first input byte picks the
// size of the pieces the stream is given in, so that every place a piece can end is reached.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inflater.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Enough for every kind of block and match, small enough that a stream of zeros stays quick.
constexpr std::size_t kLimit = std::size_t{1} << 17;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "fuzz_inflate: %s\n", what.c_str());
  __builtin_trap();
}

enum class Outcome { End, Surplus, Refused };

const char* Name(Outcome o) { return o == Outcome::End ? "end" : o == Outcome::Surplus ? "surplus" : "refused"; }

struct Result {
  Outcome outcome = Outcome::Refused;
  Bytes bytes;
  std::uint64_t used = 0;  // input bytes, the last partial one included
};

// zlib with room for expected bytes and one more: writing that one is the surplus, after which
// zlib goes on to the next symbol that would write, and may still refuse the stream.
Result WithZlib(const Bytes& stream, std::size_t expected) {
  Result r;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) Finding("zlib cannot start");
  r.bytes.resize(expected + 1);
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = r.bytes.data();
  z.avail_out = static_cast<uInt>(r.bytes.size());
  const int status = inflate(&z, Z_FINISH);
  r.bytes.resize(z.total_out);
  r.used = z.total_in;
  if (status == Z_DATA_ERROR) {
    r.outcome = Outcome::Refused;
  } else if (z.total_out > expected) {
    r.outcome = Outcome::Surplus;
    r.bytes.resize(expected);
  } else if (status == Z_STREAM_END) {
    r.outcome = Outcome::End;
  }
  inflateEnd(&z);
  return r;
}

Result WithInflater(const Bytes& stream, std::size_t expected, std::size_t piece) {
  Result r;
  host::Inflater inflater(expected, 4096);
  std::size_t at = 0;
  bool finished = false;
  for (;;) {
    const host::Inflater::Status status = inflater.Run();
    const std::span<const unsigned char> ready = inflater.Ready();
    r.bytes.insert(r.bytes.end(), ready.begin(), ready.end());
    inflater.Take(ready.size());
    if (status == host::Inflater::Status::Output) continue;
    if (status == host::Inflater::Status::NeedInput) {
      if (at == stream.size()) {
        if (finished) Finding("the inflater asks for input after it was finished");
        inflater.Finish();
        finished = true;
        continue;
      }
      at += inflater.Give(stream.data() + at, std::min(piece, stream.size() - at));
      continue;
    }
    r.used = inflater.Consumed();
    if (status == host::Inflater::Status::End) {
      r.outcome = Outcome::End;
      if (inflater.Rest().size() + (stream.size() - at) != stream.size() - r.used)
        Finding("the input left after the stream is not what was given past it");
    } else if (status == host::Inflater::Status::Surplus) {
      r.outcome = Outcome::Surplus;
    }
    if (r.bytes.size() > expected) Finding("the inflater gave more bytes than expected");
    return r;
  }
}

void Compare(const Bytes& stream, std::size_t expected, std::size_t piece) {
  const Result zlib = WithZlib(stream, expected);
  const Result ours = WithInflater(stream, expected, piece);
  const std::string where = " (expected " + std::to_string(expected) + ", pieces of " + std::to_string(piece) + ")";
  if (ours.outcome != zlib.outcome)
    Finding(std::string("zlib says ") + Name(zlib.outcome) + ", the inflater " + Name(ours.outcome) + where);
  if (ours.outcome == Outcome::Refused) return;
  if (ours.bytes != zlib.bytes) Finding("the inflater's bytes differ from zlib's" + where);
  if (ours.used != zlib.used)
    Finding("the inflater used " + std::to_string(ours.used) + " input bytes, zlib " + std::to_string(zlib.used) + where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t kPieces[] = {1, 2, 3, 7, 64, 511, 512, 513, 4096, 65536, 1u << 30};
  const std::size_t piece = kPieces[data[0] % std::size(kPieces)];
  const Bytes stream(data + 1, data + size);
  Compare(stream, kLimit, piece);
  // Room for exactly what the stream gives, and for one byte less.
  const Result whole = WithZlib(stream, kLimit);
  if (whole.outcome == Outcome::End) {
    Compare(stream, whole.bytes.size(), piece);
    if (!whole.bytes.empty()) Compare(stream, whole.bytes.size() - 1, piece);
  }
  return 0;
}
