// Wraps the C allocator of glibc: each entry point counts on the calling thread and hands the
// request to glibc's own implementation, so memory and behaviour are unchanged.
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {
// Initial-exec TLS of the executable itself: reading it never allocates.
thread_local uint64_t threadAllocations = 0;
std::atomic<uint64_t> processAllocations{0};

struct Counted {
  Counted& operator++() {
    ++threadAllocations;
    processAllocations.fetch_add(1, std::memory_order_relaxed);
    return *this;
  }
} allocations;
}  // namespace

namespace bench {
uint64_t ThreadAllocations() {
  return threadAllocations;
}
uint64_t ProcessAllocations() {
  return processAllocations.load(std::memory_order_relaxed);
}
}  // namespace bench

extern "C" {

void* malloc(size_t size) noexcept {
  ++allocations;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  ++allocations;
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
  ++allocations;
  return __libc_realloc(pointer, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  ++allocations;
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  const bool validAlignment = alignment >= sizeof(void*) && (alignment & (alignment - 1)) == 0;
  if (!validAlignment) return EINVAL;
  ++allocations;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

void free(void* pointer) noexcept {
  __libc_free(pointer);
}

}  // extern "C"
