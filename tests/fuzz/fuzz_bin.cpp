// The raw binary reader on arbitrary file content: no write outside the window, no read past
// the content, and a result that keeps the reader's contract.

#include "tests/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader_fuzz::Run(ReadBinContent, data, size);
  return 0;
}
