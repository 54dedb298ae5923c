// One strip file on every core, through the module: the run data are cut
// where bands of rows begin, each band is decoded by fltLoad on a type-9
// view of its rows (the view header, then the band's bytes of the file),
// on the process's worker pool, and the rows are handed on in order on the
// calling thread, as one fltLoad of the whole file would hand them. The
// pass that places the bands runs on the calling thread too, and hands on
// the oldest band whenever all the bands it may hold are out: nothing of a
// load waits on a worker for anything but a band, so the bands of many
// files share the pool's threads.
//
// Where bands begin is guessed: with line headers, by the length each
// header gives, a jump a line; without, from sums of the run words, added
// up in chunks on every worker (the runs before row r add up to r times
// the width). Each band's worker follows its runs from its start to where
// its rows truly end, and a band is delivered only when the one before
// ended where it starts; after a wrong guess the rows from there are
// decoded by one load. Where no guess can be made, one exact pass over
// the run words finds the bands: a line ends where its runs reach the
// width, behind its four-word header when the file has line headers.
// A file whose runs pass the width or stop early is decoded as it is up to
// that point: the band holding the fault runs to the end of the file, so
// its fltLoad hands over the rows before the fault and fails as a load of
// the whole file fails, with the same result.
#ifndef INGRRLE_BRIDGE_STRIP_BANDS_H
#define INGRRLE_BRIDGE_STRIP_BANDS_H

#include <stddef.h>
#include <stdint.h>

#include "bridge/entry_points.h"
#include "module/interface/ingrrle.h"

enum {
    // Below this many bytes a file is decoded by one fltLoad on the calling
    // thread: starting the workers would cost more than they save. Measured
    // by bench/bands_bench.cpp on 15 cores at A0's width, with bands for any
    // size: bands paid from about 3 MB for a dither (3.4 MB: 0.91 of one
    // load's time, 1.7 MB: 1.2 to 1.4) and 4 MB for a drawing (3.8 MB: 0.96
    // to 1.26, 5 MB: 0.78).
    BANDED_FILE_MIN_BYTES = 4 << 20,
    // Bytes of the file for each worker, at least: about a millisecond of
    // decoding, several times what starting a thread costs.
    BANDED_BYTES_PER_WORKER = 1 << 20,
    // Decoded rows a band holds, about; a band is one row at least.
    BAND_TARGET_BYTES = 256 * 1024,
    // Decoded rows held in bands at once, at most, and bands in flight at
    // most (each reads through a kernel block of its own), whatever the
    // core count: memory stays bounded on a machine of any size.
    BANDS_HELD_BYTES_MAX = 8 << 20,
    BANDS_IN_FLIGHT_MAX = 24
};

// The file, open for positioned reads, and what its probe found.
typedef struct StripFile {
    int32_t fd;
    int64_t fileSize;
    int32_t width;
    int32_t height;
} StripFile;

// 1 when a file is worth cutting into bands on `threads` threads (0: one
// per core; 1 never is).
int32_t bandsWorthIt(const StripFile *file, int32_t threads);

// Decodes the file through `module` as module->load(request) would, with
// request's bitmap, callback and callback arguments (its file name is not
// used): every row in order to request->rowCallback on this thread, with
// the same result. `threads` as for bandsWorthIt.
int32_t loadStripsInBands(const ModuleEntryPoints *module, const StripFile *file, int32_t threads,
                          LoadRequest *request);

#endif
