#pragma once
// How the process's allocator treats large blocks. A relayed long conversation allocates several blocks of a
// megabyte or more per call (the body, its rewritten copies, captures, serialized details). By default glibc
// serves each from fresh pages of its own and unmaps them when freed, so every call pays again for faulting the
// pages in, which costs more than the work done on them. Kept in the heap instead, the blocks are reused from call
// to call; the recorder hands the free memory back to the system once calls stop (see App), which works on one
// heap shared by all threads.

namespace corvane::platform {

// Call once at start, before any thread exists.
void keepLargeBlocksInHeap();

}  // namespace corvane::platform
