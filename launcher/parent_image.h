// Whether another process runs the same executable file content as this one, judged from
// the image mapped in its memory rather than from a path, which a rename, a copy over it
// or a link can make lead to another file than the one that process runs.
#pragma once

#include <windows.h>

// True when the executable image of process (opened with PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ) has the same headers as this process's own, its load address aside,
// and the same payload descriptor. The headers carry the checksum that the packer
// computes over the whole file, payload included. False when anything differs or cannot
// be read. Touches no state field.
bool runs_same_image(HANDLE process);
