#pragma once

#include <immintrin.h>

namespace host {

// ISA-L's coders leave the upper halves of the vector registers in use; until they are cleared,
// every later non-VEX vector instruction on that thread (most of the renderer and of libm) runs
// several times slower. Code that calls ISA-L holds one of these for the span of its calls.
class ClearsUpperVectorState {
 public:
  ClearsUpperVectorState() = default;
  ClearsUpperVectorState(const ClearsUpperVectorState&) = delete;
  ClearsUpperVectorState& operator=(const ClearsUpperVectorState&) = delete;
  ~ClearsUpperVectorState() {
    // The instruction exists wherever ISA-L could choose a vector coder.
    if (__builtin_cpu_supports("avx")) Clear();
  }

 private:
  __attribute__((target("avx"))) static void Clear() { _mm256_zeroupper(); }
};

}  // namespace host
