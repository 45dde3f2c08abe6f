/*
 * Applies the allocator bounds and trims freed heap only on glibc; elsewhere both functions do
 * nothing.
 */
#include "core/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelora {

void boundAllocator() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, kHeapArenas);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pelora
