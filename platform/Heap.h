#pragma once
// Allocator settings for a process that reads a large document now and then.
#include <malloc.h>

namespace vorlan::platform {

// glibc raises its mmap threshold (up to 32 MiB) each time a mapped block is
// freed, so the next large buffers (a server list's text, its parse) land in
// the heap, and the records kept from them pin those pages for good. A fixed
// threshold keeps blocks of 1 MiB and more in mappings of their own, returned
// when freed.
inline void keepLargeBlocksMapped() {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

} // namespace vorlan::platform
