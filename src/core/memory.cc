#include "core/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelora {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pelora
