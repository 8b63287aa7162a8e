#pragma once
// Backing the process's heap with transparent huge pages.
//
// A table of many rows is many small allocations, and on virtual machines every fresh 4 KiB
// page of heap costs a fault that is dearer than the work done on it: opening 100,000 rows
// spent most of its time in page faults. glibc can advise huge pages for its heap, but reads
// that setting only when a process starts, from GLIBC_TUNABLES.
//
// UseHugePageHeap restarts the program once (same process, same arguments) with that setting
// added, and returns at once when it is already there or the restart is impossible. Call it
// first thing in main, before any thread, file or socket exists.

namespace support {

void UseHugePageHeap(char** argv);

}  // namespace support
