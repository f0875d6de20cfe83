#pragma once
// The one way a secret is wiped (a password, a key, a block derived from them): explicit_bzero, a
// store that the compiler may not drop. A plain std::fill or memset before the memory goes out of use
// is a dead store, and the optimiser removes it.

#include <cstddef>
#include <iterator>
#include <string.h>

inline void WipeSecret(void* bytes, std::size_t n) { ::explicit_bzero(bytes, n); }

// A contiguous run of bytes or characters: std::string, std::array, std::vector, a C array.
template <class Bytes> void WipeSecret(Bytes& bytes) {
  WipeSecret(std::data(bytes), std::size(bytes) * sizeof *std::data(bytes));
}

// Wipes the bytes when the scope ends, however it is left.
template <class Bytes> struct WipeOnExit {
  Bytes& bytes;
  ~WipeOnExit() { WipeSecret(bytes); }
};
