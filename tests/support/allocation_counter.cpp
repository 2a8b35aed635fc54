/*
 * Counts heap allocations for the calling thread and for the whole process, so that a test can
 * read a total before and after some work and compare the difference. Both totals grow together in
 * one helper, reached from replacements of the C allocation functions or, under a sanitizer, from
 * its malloc hook. The operator new forms obtain their memory through those replacements, so each
 * allocation is counted once. Totals are not reset and frees do not lower them, which is why
 * callers subtract.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Initial-exec TLS of the executable itself: reading it never allocates.
thread_local uint64_t threadAllocations = 0;
// Relaxed order is enough: the total publishes no other data, and the atomic add alone keeps
// concurrent increments from being lost.
std::atomic<uint64_t> processAllocations{0};

void Counted() {
  ++threadAllocations;
  processAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace netsession::test {

uint64_t ThreadAllocations() {
  return threadAllocations;
}

uint64_t ProcessAllocations() {
  return processAllocations.load(std::memory_order_relaxed);
}

}  // namespace netsession::test

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature, GCC through the predefined macros tested next; either route
// removes the replacements at the end.
#define SANITIZER_OWNS_THE_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_OWNS_THE_ALLOCATOR 1
#endif

#if defined(SANITIZER_OWNS_THE_ALLOCATOR)

// The sanitizer owns malloc and operator new; its hooks see every allocation of both. The
// installer is declared here because g++ ships no sanitizer/allocator_interface.h; both
// compilers' runtimes export it with this signature.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

void OnMalloc(const volatile void*, size_t) {
  Counted();
}
void OnFree(const volatile void*) {}

// The hooks are installed during static initialisation, so allocations made before this line runs
// are not counted.
[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

}  // namespace

#else

// glibc's own entry points, to which the replacements below forward.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) noexcept {
  Counted();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  Counted();
  return __libc_calloc(count, size);
}
// Counts every call, even one that shrinks a block or leaves it in place.
void* realloc(void* pointer, size_t size) noexcept {
  Counted();
  return __libc_realloc(pointer, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  Counted();
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
  Counted();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // A power of two shares no bit with its predecessor: 16 & 15 is 0, while 24 & 23 is 16 and is
  // refused. A refused request is not counted, and on either error *out keeps its old value.
  const bool validAlignment = alignment >= sizeof(void*) && (alignment & (alignment - 1)) == 0;
  if (!validAlignment) return EINVAL;
  Counted();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
void free(void* pointer) noexcept {
  __libc_free(pointer);
}
}  // extern "C"

void* operator new(size_t size) {
  // malloc may return null for zero bytes, which would look like exhaustion here, so one byte is
  // requested.
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  // Already counted inside aligned_alloc; calling Counted here too would double the figure.
  void* p = aligned_alloc(static_cast<size_t>(alignment), size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
// Every delete form ends in free because every new form above draws from the same glibc heap;
// change them together.
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete[](void* p) noexcept {
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t) noexcept {
  free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  free(p);
}

#endif
