#pragma once
// The password digest that the boot loader stores at the burn and compares at every download.

#include <cstdint>
#include <string>

// block: 64 bytes whose first 28 hold the chip data. Bytes 28-63 become the message's rest and its
// padding; bytes 0-19 receive the SHA-1 digest of the 55-byte message (chip data, the password cut
// or padded with blanks to 20 characters, the digest suffix), each word big-endian.
void MakeIapDigest(uint8_t block[64], const std::string& password);
