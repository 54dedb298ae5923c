// SHA-256 (FIPS 180-4), for the digests a batch report gives of its
// outputs: a few dozen lines of our own rather than a crypto library that
// every platform the converter is built for would have to supply.
#ifndef INGRRLE_CONVERTER_SHA256_H
#define INGRRLE_CONVERTER_SHA256_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t SHA256_BYTES = 32;

struct Sha256 {
    uint32_t state[8];
    uint8_t block[64];
    size_t blockUsed;
    uint64_t totalBytes;
};

void sha256Start(Sha256 *hash);
void sha256Add(Sha256 *hash, const uint8_t *data, size_t count);
void sha256Finish(Sha256 *hash, uint8_t digest[SHA256_BYTES]);

#endif
