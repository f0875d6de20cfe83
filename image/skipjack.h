#pragma once
// The Skipjack block cipher as published in 1998: 80-bit key, 64-bit block, 32 rounds.

#include <cstdint>

// All return 0. in and out may be the same buffer.
int SkipjackEncryptBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[10]);
int SkipjackDecryptBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[10]);
// The key schedule is the key itself.
int SkipjackSetup(const uint8_t key[10], uint8_t schedule[10]);

// The G permutation and its inverse on one word. keyIndex (0-9) is advanced after each key byte that
// G uses, and moved back before each one that the inverse uses.
uint16_t SkipjackG(uint16_t word, int& keyIndex, const uint8_t key[10]);
uint16_t SkipjackGInverse(uint16_t word, int& keyIndex, const uint8_t key[10]);

// The published test vector both ways, then 1000 encryptions and 1000 decryptions of a zero block in
// place: 0 when all holds, 5 at the first mismatch.
int SkipjackSelfTest();

// The module's argument-check hook: called with the text of a failed pointer check; does nothing.
void CipherArgCheck(const char* condition, const char* sourceFile, int line);
