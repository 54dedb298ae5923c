// The program's help texts, printed as written: CLI11's own help is not
// used, so that each command's help reads as a page of its own.
#include "converter/cli/help.h"

#include <string.h>

#include "bridge/ingrrle_host.h"
#include "converter/convert.h"
#include "converter/preview.h"

// Holds the command line's help as constant text, one general page and one for each of info,
// decode and encode, and cuts the usage part out of such a page. The pages are built from adjacent
// string literals, so shared options and numeric limits are joined in at compile time. usageLines
// relies on their layout: a first line starting with "usage: ", further forms indented to line up
// under it, then ordinary text. Names in braces, such as {written-extensions}, are plain
// characters here, and usageLines copies them through unchanged. Nothing is allocated until
// usageLines builds its result.
const char *const USAGE =
    "usage: ingrrle info [--json] FILE...\n"
    "       ingrrle decode [options] IN.rle OUT.({written-extensions})\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "       ingrrle encode [options] IN.({read-extensions}) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "       ingrrle --version\n"
    "A FILE or IN of - is standard input, an OUT of - standard output.\n"
    "Run 'ingrrle COMMAND --help' for a command's options.\n";

// The second line starts with "Probes", which is what ends the usage part: usageLines gives one
// line for this page. A second form of the command would have to follow the first line directly,
// with the same indent and program name, to be picked up.
const char *const INFO_HELP =
    "usage: ingrrle info [--json] FILE...\n"
    "Probes each file and prints its width, height, bits per pixel, image size,\n"
    "compression, resolution (where it has one), scanline orientation (as\n"
    "stored; never applied), tiles and, where the matrix places the image, its\n"
    "origin and pixel size, one line per file. decode converts such files to\n"
    "{written-names}. A FILE of - is standard input.\n"
    "  --json          one JSON array, one object per file\n"
    "Exit status 1 if any file is refused.\n";

// The options decode and encode share for batches and their outputs.
#define BATCH_OPTIONS_HELP                                                        \
    "  -r              walk folders among the inputs, mirroring their trees\n"   \
    "                  under -o DIR; symbolic links to folders are not followed\n" \
    "  --skip-existing leave out an input whose output exists already\n"         \
    "  --update        leave out an input whose output is not older than it\n"  \
    "  --report FILE   append one JSON line per input to FILE: status, reason,\n" \
    "                  size, resolution, the output's size and SHA-256\n"       \
    "  --invert        swap foreground and background\n"

// BATCH_OPTIONS_HELP and each IHL_TEXT(...) must expand to string literals, since they are joined
// to their neighbours by the compiler; a pointer variable could not stand there. The shared block
// ends in a newline, so -q starts a line of its own. Only the limits given through IHL_TEXT follow
// their constants: "an A0 sheet at 600 dpi", "1 to 256" and the 300 dpi page default are typed by
// hand and must be changed with the behaviour they tell of. As an example of the -j text, -j 4
// means a pool of 5 worker threads.
const char *const DECODE_HELP =
    "usage: ingrrle decode [options] IN.rle OUT.({written-extensions})\n"
    "       ingrrle decode [options] -o DIR IN.rle...\n"
    "       ingrrle decode [options] IN.rle... SET.({pages-extensions})\n"
    "Converts Intergraph files of type 9 (run-length) and 24 (Group 4) to\n"
    "1-bit images: foreground black, background white; a type-24 file's own\n"
    "Group 4 data is copied into TIFF and PDF unless --invert changes them.\n"
    "Files of other data types keep their own samples (grey, colour, colour\n"
    "table, integers or floats of any width) where the output holds them.\n"
    "Inputs are recognised by their content; the output format comes from\n"
    "the output's name. The file's resolution goes into PNG\n"
    "(pHYs) and TIFF (XResolution, YResolution); PBM has no place for it. Each\n"
    "sheet is a PDF page the image's size at its resolution (300 dpi when the\n"
    "file has none); several inputs into one PDF or TIFF make a set of sheets,\n"
    "one page per input in the order given. A file whose matrix places the\n"
    "image gives a GeoTIFF. IN of - reads standard input, OUT of - writes\n"
    "standard output.\n"
    "  -o DIR          write each input to DIR/NAME.FORMAT\n"
    "  --format F      {format-choices}, with -o or an OUT of -\n"
    "  --preview N     a PNG preview instead (grey, or colour for colour\n"
    "                  files), its longer side N pixels, reduced by area\n"
    "                  averaging (never enlarged), grids stretched to their range\n"
    "  --compression C {compression-choices}: how TIFF is coded (default deflate\n"
    "                  for samples, group4 for bitonal images); other formats\n"
    "                  take only their own coding\n"
    "  --world-file    beside a {world-file-names} output, NAME.wld placing it as the\n"
    "                  file's matrix does\n"
    "  --no-georef     leave the georeferencing out: no GeoTIFF tags\n"
    "  --dpi N         take the image as N dots per inch, 1 to " IHL_TEXT(CONVERT_MAX_DECODE_DPI) ", whatever\n"
    "                  the file says: the resolution written to PNG and TIFF,\n"
    "                  the page size of a PDF\n"
    "  -j N            N files at a time, 1 to 256 (default: the cores the\n"
    "                  process may use), on one pool of N + 1 worker threads\n"
    "                  that also decodes them in bands and codes TIFF, PNG, PDF\n"
    "  --max-pixels N  refuse tiled files of more than N pixels (default\n"
    "                  " IHL_TEXT(IHL_DEFAULT_MAX_PIXELS) ", an A0 sheet at 600 dpi; 0: no limit)\n"
    BATCH_OPTIONS_HELP
    "  -q, --quiet     errors only: no progress line, no summary\n"
    "  -v, --verbose   name each file as it is converted\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

// The -j, -q, -v and exit status wording is written out again here rather than shared with decode,
// so a change to common behaviour has to be made in both pages. Options of the same name can
// differ: --dpi is bounded by IHL_MAX_STORED_DPI here and by CONVERT_MAX_DECODE_DPI in decode, and
// --max-pixels covers other kinds of input. The words "mid-grey" and "default 9" are fixed text
// that does not follow a constant.
const char *const ENCODE_HELP =
    "usage: ingrrle encode [options] IN.({read-extensions}) OUT.rle\n"
    "       ingrrle encode [options] -o DIR IN...\n"
    "Converts {read-names} images and Intergraph files\n"
    "(recognised by their content) to Intergraph files, type 9 unless --type\n"
    "says otherwise. For types 9 and 24, 1-bit images are taken as they are;\n"
    "grey, colour and palette images by luminance, with pixels darker than\n"
    "the threshold black and transparency laid on white. The\n"
    "resolution of a PNG (pHYs) or TIFF (XResolution) is kept; an input without\n"
    "one gives a file without one. The georeferencing of a GeoTIFF, or of a\n"
    "world file beside the input (NAME.pgw, NAME.tfw, NAME.wld, ...), goes into\n"
    "the header's matrix. IN of - reads standard input, OUT of - writes\n"
    "standard output.\n"
    "  -o DIR          write each input to DIR/NAME.rle\n"
    "  --no-georef     leave the georeferencing out: an identity matrix\n"
    "  --threshold N   0 to " IHL_TEXT(IHL_MAX_THRESHOLD) ", default " IHL_TEXT(IHL_DEFAULT_THRESHOLD) " (mid-grey)\n"
    "  --page N        the page of a multi-page TIFF to encode (one of several\n"
    "                  is refused without it, or --all-pages)\n"
    "  --all-pages     encode each page of a multi-page TIFF, OUT-1.rle, OUT-2.rle...\n"
    "  --type N        the data type written: {written-types}\n"
    "                  (default 9; an Intergraph input's own type unless it is\n"
    "                  1-bit). Types other than 9 and 24 take the input's\n"
    "                  samples as they are, refused where they cannot hold them\n"
    "  --tile N        write the tiled form, tiles of N pixels, " IHL_TEXT(IHL_MIN_TILE_SIZE) " to " IHL_TEXT(IHL_MAX_TILE_SIZE) "\n"
    "  --dpi N         store N dots per inch, 1 to " IHL_TEXT(IHL_MAX_STORED_DPI) ", whatever the input says\n"
    "  -j N            N files at a time, 1 to 256 (default: the cores the\n"
    "                  process may use), on one pool of N + 1 worker threads\n"
    "                  that also decodes TIFF ahead and saves them in bands\n"
    "  --max-pixels N  refuse images that must be decoded whole (interlaced PNG;\n"
    "                  TIFF in tiles or planes, or of other than 1 or 8 bits) of\n"
    "                  more than N pixels (default " IHL_TEXT(IHL_DEFAULT_MAX_PIXELS) ", an A0 sheet at\n"
    "                  600 dpi; 0: no limit)\n"
    BATCH_OPTIONS_HELP
    "  -q, --quiet     errors only: no progress line, no summary\n"
    "  -v, --verbose   name each file as it is converted\n"
    "Exit status 1 if any file failed; the others are still converted. A failed\n"
    "or interrupted conversion leaves nothing new and any old output as it was.\n";

// Copies whole lines from the top of help while they look like usage, and stops at the first that
// does not. DECODE_HELP gives three lines, ending before "Converts Intergraph files"; USAGE gives
// six, the --version form included. A text that does not begin with "usage: " gives an empty
// string. help must not be null, as it is read at once.
std::string usageLines(const char *help) {
    static const char USAGE_START[] = "usage: ";
    // Seven spaces, the width of "usage: ", then the program's name. The name is needed in the
    // match: option descriptions are indented too, but do not have it at that column.
    static const char COMMAND_LINE_START[] = "       ingrrle ";
    std::string lines;
    for (const char *line = help; *line != '\0';) {
        const char *end = strchr(line, '\n');
        // A last line without a newline is left out, even if it looks like usage.
        if (end == nullptr) break;
        // An empty result means that no line has been taken yet, so "usage: " is accepted on the
        // first line only.
        const char *start = lines.empty() ? USAGE_START : COMMAND_LINE_START;
        // Neither prefix contains a newline, so a line shorter than the prefix differs at its own
        // newline at the latest, and the comparison cannot match across two lines.
        if (strncmp(line, start, strlen(start)) != 0) break;
        // The range excludes its end pointer, so end + 1 is what keeps the newline in the copy.
        lines.append(line, end + 1);
        // After the last line this points at the terminating null, which ends the loop.
        line = end + 1;
    }
    // Either empty or ending in a newline, so a caller can add text after it without a separator.
    return lines;
}
