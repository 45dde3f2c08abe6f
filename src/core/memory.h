// Hands freed heap memory back to the system. glibc's allocator keeps what a
// large burst of parsing freed (hundreds of megabytes after a wave of huge
// feeds); callers ask for it back after such a burst. Safe from any thread.
#pragma once

namespace pelora {

void releaseFreeMemory();

}  // namespace pelora
