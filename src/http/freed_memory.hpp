// What the allocator keeps of freed memory. After a burst of large answers the C library's
// allocator keeps the freed pages for reuse, in as many arenas as threads asked for at once, and
// the process stays as large as at its peak. The server bounds that at start and hands freed
// memory back once large answers are gone. Platform code: one source file per system.
#pragma once

namespace ornika {

// At start, before the server's threads: large blocks (answers, request bodies) are mapped on
// their own, so that freeing one gives its pages back at once, and the number of arenas is
// bounded by the cores rather than by the threads that ever ran.
void LimitFreedMemoryKept();

// Gives the free pages of every arena back to the system.
void ReturnFreedMemory();

}  // namespace ornika
