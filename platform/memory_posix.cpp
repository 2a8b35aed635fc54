// Session memory straight from the page allocator: untouched pages of the large receive buffer
// cost nothing, and released pages go back to the system, which clears them before any reuse.
#include <sys/mman.h>

#include <cstring>

#include "platform/platform.h"

namespace netsession::platform {

void* AllocateZeroedPages(size_t length) {
  void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void FreePages(void* pages, size_t length) {
  munmap(pages, length);
}

void WipeMemory(void* bytes, size_t length) {
  explicit_bzero(bytes, length);
}

}  // namespace netsession::platform
