// Session memory straight from the virtual-memory allocator: untouched pages of the large
// receive buffer cost nothing, and committed pages arrive zero-filled.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace netsession::platform {

void* AllocateZeroedPages(size_t length) {
  return VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// MEM_RELEASE frees the whole reservation and wants a size of 0.
void FreePages(void* pages, size_t) {
  VirtualFree(pages, 0, MEM_RELEASE);
}

void WipeMemory(void* bytes, size_t length) {
  SecureZeroMemory(bytes, length);
}

}  // namespace netsession::platform
