// Counts the heap allocations of the thread that asks, and the most they held at once
// (scaling::HeapUseOf). Under a sanitizer the sanitizer's allocator tells of every allocation and
// release through its hooks; without one, malloc and its kin are the C library's own behind a
// count. Either way operator new, which allocates with malloc, is counted with them, and so is
// whatever a library of the program or of the system allocates.
#include "Scaling.h"

#include <malloc.h>

#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MORVA_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVA_SANITIZER_ALLOCATOR 1
#endif

namespace {

// Per thread, so that what other threads allocate meanwhile is not counted. Initial-exec: the
// counter is touched from inside malloc, where nothing may allocate the thread's storage.
__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;
__attribute__((tls_model("initial-exec"))) thread_local long long allocations = 0;
__attribute__((tls_model("initial-exec"))) thread_local long long bytes = 0;
__attribute__((tls_model("initial-exec"))) thread_local long long large = 0;
__attribute__((tls_model("initial-exec"))) thread_local std::size_t largeFrom = SIZE_MAX;
// What the thread's counted allocations hold now, less what it freed meanwhile, and the most
// that ever was.
__attribute__((tls_model("initial-exec"))) thread_local long long held = 0;
__attribute__((tls_model("initial-exec"))) thread_local long long peak = 0;

void Note(std::size_t size)
{
    if (!counting) return;
    ++allocations;
    bytes += static_cast<long long>(size);
    if (size >= largeFrom) ++large;
}

void Hold(long long change)
{
    if (!counting) return;
    held += change;
    if (held > peak) peak = held;
}

} // namespace

#ifdef MORVA_SANITIZER_ALLOCATOR

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);

namespace {

void OnMalloc(const volatile void*, std::size_t size)
{
    Note(size);
    Hold(static_cast<long long>(size));
}
// The hook runs while the block is still allocated, so its size can be asked for.
void OnFree(const volatile void* block)
{
    if (counting && block) Hold(-static_cast<long long>(__sanitizer_get_allocated_size(block)));
}

const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;

} // namespace

#else

extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size)
{
    Note(size);
    void* block = __libc_malloc(size);
    if (counting && block) Hold(static_cast<long long>(malloc_usable_size(block)));
    return block;
}

void* calloc(std::size_t count, std::size_t size)
{
    Note(count * size);
    void* block = __libc_calloc(count, size);
    if (counting && block) Hold(static_cast<long long>(malloc_usable_size(block)));
    return block;
}

void* realloc(void* block, std::size_t size)
{
    Note(size);
    const long long before = counting && block ? static_cast<long long>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    if (counting && moved) Hold(static_cast<long long>(malloc_usable_size(moved)) - before);
    return moved;
}

void free(void* block)
{
    if (counting && block) Hold(-static_cast<long long>(malloc_usable_size(block)));
    __libc_free(block);
}

} // extern "C"

namespace {
const bool hooked = true;
} // namespace

#endif

namespace scaling {

HeapUse HeapUseOf(const std::function<void()>& work, std::size_t from)
{
    EXPECT_TRUE(hooked) << "the allocator took no hook: nothing can be counted";
    work();
    allocations = 0;
    bytes = 0;
    large = 0;
    largeFrom = from;
    held = 0;
    peak = 0;
    counting = true;
    work();
    counting = false;
    return {allocations, bytes, large, peak};
}

} // namespace scaling
