// The heap of a program whose work runs on many short-lived threads (a
// desk's sources, the browser host's connections). glibc's allocator keeps
// an arena per thread that ever allocated, up to eight per core, and holds
// on to what each one freed; after large blocks are freed it raises the size
// above which blocks are mapped on their own, so later large blocks land in
// the arenas too. boundAllocator() bounds both; releaseFreeMemory() hands
// what was freed back after a burst. Safe from any thread, but
// boundAllocator() belongs before the first thread starts.
#pragma once

#include <cstddef>

namespace pelora {

// Arenas the allocator may use in all.
inline constexpr int kHeapArenas = 4;
// Blocks of this size and more are mapped on their own and unmapped when
// freed (and the threshold stays here).
inline constexpr size_t kOwnMappingBytes = 128 * 1024;

// Applies the two bounds above. Called first thing by the program (and by
// benchmarks that measure its memory).
void boundAllocator();

// Hands freed heap memory back to the system: what a burst of parsing freed
// (hundreds of megabytes after a wave of huge feeds) stays mapped otherwise.
void releaseFreeMemory();

}  // namespace pelora
