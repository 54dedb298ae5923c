/*
 * Collects the output in a fixed buffer and writes it to the descriptor when the buffer is full or
 * the file is finished. A running count of bytes gives each object's position, noted as the object
 * begins and listed by pdfFinish in the cross-reference table. The first write error is kept in
 * the struct rather than returned, so callers ask for it afterwards.
 */
#include "converter/pdf_writer.h"

#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void pdfFlush(PdfWriter *pdf) {
    size_t done = 0;
    // A short write carries on from done, and EINTR matches no branch, so that write is simply
    // tried again.
    while (pdf->failedErrno == 0 && done < pdf->used) {
        const ssize_t written = write(pdf->fd, pdf->buffer + done, pdf->used - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written < 0 && errno != EINTR) {
            pdf->failedErrno = errno;
        } else if (written == 0) {
            pdf->failedErrno = EIO;
        }
    }
    pdf->used = 0;
}

void pdfWriteBytes(PdfWriter *pdf, const void *data, size_t size) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    pdf->offset += size;
    while (size > 0 && pdf->failedErrno == 0) {
        // Flushed only when full with bytes still to place, so room is never 0 and the loop always
        // moves on.
        if (pdf->used == PDF_BUFFER_SIZE) pdfFlush(pdf);
        const size_t room = PDF_BUFFER_SIZE - pdf->used;
        const size_t part = size < room ? size : room;
        memcpy(pdf->buffer + pdf->used, bytes, part);
        pdf->used += part;
        bytes += part;
        size -= part;
    }
}

void pdfWriteText(PdfWriter *pdf, const char *text) { pdfWriteBytes(pdf, text, strlen(text)); }

void pdfWriterStart(PdfWriter *pdf, int fd, const char *version) {
    pdf->fd = fd;
    pdf->offset = 0;
    pdf->objectOffsets.assign(1, 0);
    pdf->highestObject = 0;
    pdf->failedErrno = 0;
    pdf->used = 0;
    pdfWriteText(pdf, "%PDF-");
    pdfWriteText(pdf, version);
    pdfWriteText(pdf, "\n%\xe2\xe3\xcf\xd3\n");
}

void pdfBeginObject(PdfWriter *pdf, int32_t number) {
    // Objects may come out of order: number 5 with three entries grows the table to six, the gaps
    // holding 0 until written.
    if (static_cast<size_t>(number) >= pdf->objectOffsets.size()) pdf->objectOffsets.resize(number + 1, 0);
    pdf->objectOffsets[number] = pdf->offset;
    if (number > pdf->highestObject) pdf->highestObject = number;
    char text[32];
    snprintf(text, sizeof text, "%" PRId32 " 0 obj\n", number);
    pdfWriteText(pdf, text);
}

void pdfEndObject(PdfWriter *pdf) { pdfWriteText(pdf, "\nendobj\n"); }

void pdfFinish(PdfWriter *pdf, int32_t rootObject, int32_t infoObject) {
    const uint64_t xrefOffset = pdf->offset;
    char text[96];
    // The count includes entry 0, so seven objects give "0 8".
    snprintf(text, sizeof text, "xref\n0 %" PRId32 "\n", pdf->highestObject + 1);
    pdfWriteText(pdf, text);
    // Every entry is exactly 20 bytes, its end of line two characters.
    pdfWriteText(pdf, "0000000000 65535 f\r\n");
    for (int32_t number = 1; number <= pdf->highestObject; ++number) {
        snprintf(text, sizeof text, "%010" PRIu64 " 00000 n\r\n", pdf->objectOffsets[number]);
        pdfWriteText(pdf, text);
    }
    snprintf(text, sizeof text, "trailer\n<< /Size %" PRId32 " /Root %" PRId32 " 0 R /Info %" PRId32 " 0 R >>\n",
             pdf->highestObject + 1, rootObject, infoObject);
    pdfWriteText(pdf, text);
    snprintf(text, sizeof text, "startxref\n%" PRIu64 "\n%%%%EOF\n", xrefOffset);
    pdfWriteText(pdf, text);
    pdfFlush(pdf);
}

void pdfFormatReal(double value, char *text) {
    // In ten-thousandths, rounded, so that the digits come from integers.
    const bool negative = value < 0;
    const uint64_t scaled = static_cast<uint64_t>(llround(fabs(value) * 10000.0));
    const uint64_t whole = scaled / 10000;
    // 612.5 has become 6125000, so whole is 612 and fraction 5000, which the loop cuts to 5 with
    // one digit left.
    uint64_t fraction = scaled % 10000;
    int digits = 4;
    while (digits > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    // A value such as -0.00001 rounds to 0 and is written without its sign.
    const char *sign = negative && scaled != 0 ? "-" : "";
    if (digits == 0) {
        snprintf(text, PDF_MAX_REAL_TEXT, "%s%" PRIu64, sign, whole);
    } else {
        // The padding keeps leading zeros: 1.05 leaves fraction 5 with two digits, written as 05.
        snprintf(text, PDF_MAX_REAL_TEXT, "%s%" PRIu64 ".%0*" PRIu64, sign, whole, digits, fraction);
    }
}
