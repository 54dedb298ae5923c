// How the layer hands its bytes to the module: every file or caller's
// stream is attached to the stand-in kernel under a name, and the module
// opens that name through hostOpen. So the module never opens a path of
// ours by itself, and a reader sees one file from probe to last row.
#ifndef INGRRLE_BRIDGE_STREAMS_H
#define INGRRLE_BRIDGE_STREAMS_H

#include <stdint.h>

#include "bridge/ingrrle_host.h"
#include "standin_kernel/standin_kernel.h"

// An open file descriptor read and written at a position of its own.
typedef struct FdStream {
    int32_t fd;
    int64_t position;
    int32_t lastErrno;  // errno of the last failed call, 0 if none
} FdStream;

// A stream the module can open by name: its functions and the name.
typedef struct AttachedStream {
    StandinStreamOps ops;
    void *user;
    int64_t (*size)(void *user);
    char name[STANDIN_STREAM_NAME_SIZE];
    int32_t attached;
} AttachedStream;

void fdStreamOps(FdStream *file, int32_t fd, AttachedStream *stream);
void callerStreamOps(const IhlStream *caller, AttachedStream *stream);
// Attaches the stream to the kernel; 1 on success.
int32_t attachStream(AttachedStream *stream);
void detachStream(AttachedStream *stream);

#endif
