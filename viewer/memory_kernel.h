// The page's kernel: the module's nine services over the streams the host
// layer attaches, with the stream calls of standin_kernel/standin_kernel.h
// that the layer's reading code makes (standinAttachStream,
// standinDetachStream, standinFreePalette). The page has no files of its
// own: every byte the module reads comes from a stream, the page's file or
// a tile's view of it. Nothing is ever written: the page saves in its own
// code. One thread, as the page has.
#ifndef INGRRLE_VIEWER_MEMORY_KERNEL_H
#define INGRRLE_VIEWER_MEMORY_KERNEL_H

#include "module/host/kernel.h"
#include "standin_kernel/standin_kernel.h"

#endif
