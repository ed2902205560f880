#include "platform/allocator.hpp"

#include <malloc.h>

namespace corvane::platform {

void keepLargeBlocksInHeap() {
  // 32 MiB is glibc's largest mmap threshold; a fixed value also ends its adjusting the threshold on the fly.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Free memory at the top of a heap stays until an explicit trim rather than after every large free.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace corvane::platform
