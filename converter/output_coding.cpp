/*
 * Answers from two constant tables which codings can be named and which of them a format uses for
 * bitonal images and for samples. A format's row becomes bit masks, against which the requested
 * coding's bit is tested; a refusal is worded from the same row, so test and message agree. The
 * format check joins both masks because it has no layout to go by, while the layout check tests
 * the one that suits the image.
 */
#include "converter/output_coding.h"

#include "converter/image_format.h"
#include "converter/pixel_layout.h"

namespace {

struct CodingName {
    OutputCoding coding;
    const char *name;
};
const CodingName CODING_NAMES[] = {
    {OutputCoding::None, "none"},
    {OutputCoding::Deflate, "deflate"},
    {OutputCoding::Group4, "group4"},
};

unsigned bitOf(OutputCoding coding) { return 1u << static_cast<unsigned>(coding); }

// The codings each written format uses, for bitonal images and for
// samples; a format's first is its default. Bitonal TIFFs are not
// deflated: Group 4 codes scans several times smaller and every reader
// takes it.
struct FormatCodings {
    const ImageFormat *format;
    OutputCoding bitonal[2];
    OutputCoding samples[2];
};
// Default fills the places a format leaves unused; maskOf and namesOf skip it, so PBM's samples
// give an empty mask and no names.
const FormatCodings FORMAT_CODINGS[] = {
    {&TIFF_FORMAT, {OutputCoding::Group4, OutputCoding::None}, {OutputCoding::Deflate, OutputCoding::None}},
    {&PNG_FORMAT, {OutputCoding::Deflate, OutputCoding::Default}, {OutputCoding::Deflate, OutputCoding::Default}},
    {&PDF_FORMAT, {OutputCoding::Group4, OutputCoding::Default}, {OutputCoding::Deflate, OutputCoding::Default}},
    {&PBM_FORMAT, {OutputCoding::None, OutputCoding::Default}, {OutputCoding::Default, OutputCoding::Default}},
    {&PNM_FORMAT, {OutputCoding::None, OutputCoding::Default}, {OutputCoding::None, OutputCoding::Default}},
};

const FormatCodings *codingsOf(const ImageFormat *format) {
    for (const FormatCodings &codings : FORMAT_CODINGS) {
        // Matched by address, so a copy of a format's ImageFormat would not be found.
        if (codings.format == format) return &codings;
    }
    return nullptr;
}

unsigned maskOf(const OutputCoding (&codings)[2]) {
    unsigned mask = 0;
    for (OutputCoding coding : codings) {
        if (coding != OutputCoding::Default) mask |= bitOf(coding);
    }
    return mask;
}

// "group4 or none".
std::string namesOf(const OutputCoding (&codings)[2]) {
    std::string names;
    for (OutputCoding coding : codings) {
        if (coding == OutputCoding::Default) continue;
        names += (names.empty() ? "" : " or ") + std::string(outputCodingName(coding));
    }
    return names;
}

}  // namespace

bool outputCodingNamed(const std::string &name, OutputCoding *coding) {
    for (const CodingName &entry : CODING_NAMES) {
        if (name == entry.name) {
            *coding = entry.coding;
            return true;
        }
    }
    return false;
}

const char *outputCodingName(OutputCoding coding) {
    for (const CodingName &entry : CODING_NAMES) {
        if (entry.coding == coding) return entry.name;
    }
    // Default has no entry in the table, so it ends here, and outputCodingNamed accepts no name
    // for it.
    return "";
}

std::string outputCodingChoices() {
    std::string choices;
    const size_t count = sizeof CODING_NAMES / sizeof CODING_NAMES[0];
    for (size_t i = 0; i < count; ++i) {
        choices += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + CODING_NAMES[i].name;
    }
    return choices;
}

std::string formatCodingRefusal(const ImageFormat *format, OutputCoding coding) {
    if (coding == OutputCoding::Default) return "";
    const FormatCodings *codings = codingsOf(format);
    if (codings == nullptr) return formatName(format) + " is not written with --compression";
    // For TIFF the masks are 8|2 and 4|2, together 14: deflate (4) passes here, though
    // layoutCodingRefusal still refuses it for a bitonal image.
    if (((maskOf(codings->bitonal) | maskOf(codings->samples)) & bitOf(coding)) != 0) return "";
    const std::string samples = namesOf(codings->samples);
    return "--compression " + std::string(outputCodingName(coding)) + ": " + formatName(format) +
           " codes bitonal images as " + namesOf(codings->bitonal) +
           (samples.empty() ? std::string(" only") : " and samples as " + samples);
}

std::string layoutCodingRefusal(const ImageFormat *format, const PixelLayout &layout, OutputCoding coding) {
    if (coding == OutputCoding::Default) return "";
    const FormatCodings *codings = codingsOf(format);
    // The coding is not Default here, so this call gives the message for a format without a row.
    if (codings == nullptr) return formatCodingRefusal(format, coding);
    const bool bitonal = isBitonal(layout);
    // A reference to the array, not a pointer, because maskOf and namesOf take arrays of exactly
    // two.
    const OutputCoding(&used)[2] = bitonal ? codings->bitonal : codings->samples;
    if ((maskOf(used) & bitOf(coding)) != 0) return "";
    return "--compression " + std::string(outputCodingName(coding)) + ": " + formatName(format) + " codes " +
           (bitonal ? std::string("bitonal images") : describeSamples(layout)) + " as " + namesOf(used) + " only";
}
