#pragma once
// Allocation helpers of the host library: exhaustion throws std::bad_alloc so
// no caller has to test for a null block.

#include <cstddef>
#include <pthread.h>

namespace dwosrv {

void *MallocOrThrow(size_t size);
void *CallocOrThrow(size_t count, size_t size);
void *ReallocOrThrow(void *pointer, size_t size);
void FreeMemory(void *pointer);

// Cannot be optimised away: credential records are cleared with it.
void ZeroMemory(void *pointer, size_t size);

// A copy from MallocOrThrow (null for null); release with FreeMemory.
char *StrDup(const char *text);

using OnceFlag = pthread_once_t;
#define DWOSRV_ONCE_INIT PTHREAD_ONCE_INIT

// Runs function once per process per flag; returns 0 or an errno value.
int RunOnce(OnceFlag *flag, void (*function)());

} // namespace dwosrv
