#pragma once
// The 7-in-8 frame coding of the RamIsp helper and the in-application boot loader, and their block
// checksums.
//
// Every encoded byte has bit 7 set: each group of up to seven bytes travels as a header byte that
// carries their top bits (bit k for byte k, plus 0x80), followed by the bytes OR 0x80. Bytes with bit 7
// clear are left for raw command codes and the acknowledgement 'w'.

#include <cstddef>
#include <cstdint>

// n + ceil(n / 7); 0 when n is below 1.
int Encoded7in8Length(int n);
// Encodes n source bytes into destination, which has room for Encoded7in8Length(n) bytes. Returns
// the number written; 0 and nothing written when n is below 1.
int Encode7in8(const uint8_t* source, uint8_t* destination, int n);
// Decodes from source (sourceLength readable bytes) until n bytes are in destination. Returns the
// count still missing: 0 when all n came, more when the input ended or held a byte with bit 7 clear.
// Never reads past sourceLength.
int Decode7in8(const uint8_t* source, size_t sourceLength, uint8_t* destination, int n);

// XOR of count little-endian 32-bit words taken from consecutive 4-byte groups; 0 for no words.
uint32_t XorWords(const uint8_t* words, size_t count);
// The Adler-32 checksum of RFC 1950; 1 for no bytes.
uint32_t Adler32(const uint8_t* bytes, size_t length);
