// How decode codes what it writes (--compression): the names of the
// codings, which each written format uses for bitonal images and for
// samples, and the refusals of a coding a format or an image cannot take.
#ifndef INGRRLE_CONVERTER_OUTPUT_CODING_H
#define INGRRLE_CONVERTER_OUTPUT_CODING_H

#include <string>

struct ImageFormat;
struct PixelLayout;

// Default: each format's own choice (TIFF: Group 4 for bitonal images,
// deflate with a predictor for samples).
enum class OutputCoding { Default, None, Deflate, Group4 };

// The coding `name` names ("none", "deflate", "group4"); false if none.
bool outputCodingNamed(const std::string &name, OutputCoding *coding);
// Its name; "" for Default.
const char *outputCodingName(OutputCoding coding);
// Every name, as a help text lists them: "none, deflate or group4".
std::string outputCodingChoices();

// Why `format` never writes `coding`, for a usage error ("--compression
// none: PNG codes bitonal images as deflate and samples as deflate"); empty
// when it writes it for some images, or for Default.
std::string formatCodingRefusal(const ImageFormat *format, OutputCoding coding);
// Why an image of `layout` is not written to `format` with `coding`
// ("--compression deflate: TIFF codes bitonal images as group4 or none
// only"); empty when it is.
std::string layoutCodingRefusal(const ImageFormat *format, const PixelLayout &layout, OutputCoding coding);

#endif
