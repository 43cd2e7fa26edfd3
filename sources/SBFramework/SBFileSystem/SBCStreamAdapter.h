#pragma once
// Five functions with the C runtime's stream signatures through which the
// font library opens, reads, seeks and closes its font files, so that fonts
// are found like every other resource: archive members of the resource
// archive, resource folders, the working folder, then local application data
// (FileSystem::OpenFileAuto).
//
// A stream handed out here is the address of a heap-allocated SB::FileHandle,
// recorded in one process-wide registry until it is closed. A stream that the
// adapter did not open is passed to the C runtime's own function, so ordinary
// C streams keep working. The registry is guarded by one mutex; a single
// stream is used by one thread at a time.

#include <cstddef>
#include <cstdio>

namespace SB {

// Mode "r+" reads and updates, "w" writes, "w+" writes and reads, "a" appends,
// "a+" appends and reads; anything else reads. Null when no valid file opens.
FILE* StreamHookOpen(const char* path, const char* mode);
// 0 for a stream of the adapter; otherwise the C runtime's fclose result (EOF
// for a null stream).
int StreamHookClose(FILE* stream);
// One read of size * count bytes; answers the BYTES read (the item count when
// size is 1, which is how the font library calls it); 0 when the product
// overflows.
size_t StreamHookRead(void* buffer, size_t size, size_t count, FILE* stream);
// Origin 0 from the start, 1 from the position, 2 from the end: 0. An unknown
// origin, or a target before the start, changes nothing and answers 1.
int StreamHookSeek(FILE* stream, long offset, int origin);
// The position.
long StreamHookTell(FILE* stream);

}  // namespace SB
