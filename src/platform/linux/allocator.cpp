#include "platform/allocator.hpp"

#include <malloc.h>

namespace corvane::platform {

void keepLargeBlocksInHeap() {
  // 32 MiB is glibc's largest mmap threshold; a fixed value also ends its adjusting the threshold on the fly.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Free memory at the top of a heap stays until an explicit trim rather than after every large free.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // One heap for all threads. A trim can give back only the top of the main heap, so memory that a connection
  // thread freed into a heap of its own would stay resident; and with a connection thread per client, one heap
  // per thread would hold a burst's peak long after it. Small blocks still come from per-thread caches without
  // the heap's lock.
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace corvane::platform
