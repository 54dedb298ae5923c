// A small PDF file writer: objects written one after another straight to a
// file descriptor, their offsets counted on the way for the cross-reference
// table, and the trailer. Nothing of the file is kept but a fixed buffer and
// the offsets, so a stream of any size costs no memory.
#ifndef INGRRLE_CONVERTER_PDF_WRITER_H
#define INGRRLE_CONVERTER_PDF_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum {
    PDF_BUFFER_SIZE = 64 * 1024,
    PDF_MAX_REAL_TEXT = 32,        // room for any number pdfFormatReal writes
};

struct PdfWriter {
    int fd;
    uint64_t offset;               // bytes handed to the file so far, buffered ones included
    // Indexed by object number; number 0 is the free list's head. Eight
    // bytes an object, a few objects a page.
    std::vector<uint64_t> objectOffsets;
    int32_t highestObject;
    int32_t failedErrno;           // 0, or errno of the first failed write; later writes do nothing
    size_t used;
    uint8_t buffer[PDF_BUFFER_SIZE];
};

// Starts a file of the given version ("1.4") on fd: the header line and a
// comment of bytes above 127, so that transfer programs take it as binary.
void pdfWriterStart(PdfWriter *pdf, int fd, const char *version);
void pdfWriteBytes(PdfWriter *pdf, const void *data, size_t size);
void pdfWriteText(PdfWriter *pdf, const char *text);
// "N 0 obj\n", its offset noted; number 1 or more, in any order.
void pdfBeginObject(PdfWriter *pdf, int32_t number);
void pdfEndObject(PdfWriter *pdf);
// The cross-reference table of objects 1 .. highest written, the trailer
// naming root and info, startxref and %%EOF; then everything is flushed.
// Every object up to the highest must have been written.
void pdfFinish(PdfWriter *pdf, int32_t rootObject, int32_t infoObject);
// Hands the buffer to the file.
void pdfFlush(PdfWriter *pdf);
inline bool pdfFailed(const PdfWriter *pdf) { return pdf->failedErrno != 0; }

// A real number as PDF writes it: at most 4 decimals, no exponent, no
// trailing zeros, never depending on the locale. text has PDF_MAX_REAL_TEXT bytes.
void pdfFormatReal(double value, char *text);

#endif
