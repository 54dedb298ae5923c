// The formats as help texts and messages list them, made from the records
// of image_format.h: a format added there is in every list at once.
#ifndef INGRRLE_CONVERTER_IMAGE_FORMAT_LISTS_H
#define INGRRLE_CONVERTER_IMAGE_FORMAT_LISTS_H

#include <string>

// Which formats a list holds.
enum class FormatSet {
    Written,    // decode writes them
    Read,       // encode reads them
    Pages,      // written, holding several pages (a set of sheets)
    WorldFile,  // written, with a world file beside them on request
};

// What a list calls each format.
enum class FormatWords {
    Names,             // every name: "PGM", "PPM", "PAM"
    Extension,         // the one it writes, --format's name: "tif"
    DefaultMarked,     // the same, "png (default)" for the default output
    Extensions,        // every extension: "tif", "tiff"
    DottedExtensions,  // the same as in file names: ".tif", ".tiff"
};

// The formats of `set`, by `words`, joined by `between` but for the last
// two, joined by `last`: "PNG, TIFF or PDF", "png|tif|pdf".
std::string listFormats(FormatSet set, FormatWords words, const char *between, const char *last);

// Why an output name gives no format to decode to: "the output must end in
// .png, ... or .pdf".
std::string outputNameRefusal();

// `text` with each {NAME} of a list replaced by that list (a help text's
// list of formats):
//   {written-extensions}  png|tif|tiff|...  {read-extensions}  png|tif|...
//   {pages-extensions}    tif|pdf           {format-choices}   png (default), tif ... or pdf
//   {written-names}       PNG, ... or PDF   {read-names}       PNG, ... and PAM
//   {world-file-names}    PNG or PBM
// An unknown {NAME} is left as it is, so that a test finds it.
std::string withFormatLists(const char *text);

#endif
