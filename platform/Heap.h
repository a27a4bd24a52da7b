#pragma once
// Allocator settings for the app: a process that reads a large document now and
// then, and whose threads come and go with its connections.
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

// glibc gives threads arenas of their own, up to eight per core. Ours come and
// go with each connection (Qt's network thread is ended whenever the SDK drops
// its kept-open connections, as a tunnel comes or goes), and the arenas such
// threads used keep the pages their leftovers are scattered over: measured
// over 600 connections, the resident set grew about 2 KiB with each even after
// a trim, with no live allocation growing. One arena for all (each thread
// keeps its small cache of freed blocks) stops that; the app's threads
// allocate little and seldom at the same time. Two arenas did not.
inline void limitArenas() {
    ::mallopt(M_ARENA_MAX, 1);
}

} // namespace vorlan::platform
