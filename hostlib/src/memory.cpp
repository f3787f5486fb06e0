#include "dwosrv/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace dwosrv {

void *MallocOrThrow(size_t size)
{
    // malloc(0) may legally return null, which must not read as exhaustion.
    void *block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void *CallocOrThrow(size_t count, size_t size)
{
    void *block = std::calloc(count ? count : 1, size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void *ReallocOrThrow(void *pointer, size_t size)
{
    // realloc(p, 0) frees p; callers always want a usable block back.
    void *block = std::realloc(pointer, size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void FreeMemory(void *pointer)
{
    std::free(pointer);
}

void ZeroMemory(void *pointer, size_t size)
{
    if (pointer && size)
        explicit_bzero(pointer, size);
}

char *StrDup(const char *text)
{
    if (!text)
        return nullptr;
    const size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(MallocOrThrow(size));
    std::memcpy(copy, text, size);
    return copy;
}

int RunOnce(OnceFlag *flag, void (*function)())
{
    return pthread_once(flag, function);
}

} // namespace dwosrv
