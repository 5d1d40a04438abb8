#include <sys/mman.h>

#include <new>

#include "image_io.h"

namespace host {

void* AllocatePixels(std::size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  void* pixels = ::operator new(bytes, std::align_val_t{kHugePageBytes});
  // Advice only, for the whole huge pages inside the storage: where huge pages are off or used
  // up, the range keeps small pages.
  madvise(pixels, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
  return pixels;
}

// The unsized forms: clang before 19 declares the sized ones only with -fsized-deallocation.
void FreePixels(void* pixels, std::size_t bytes) noexcept {
  if (bytes < kHugePageBytes) {
    ::operator delete(pixels);
  } else {
    ::operator delete(pixels, std::align_val_t{kHugePageBytes});
  }
}

}  // namespace host
