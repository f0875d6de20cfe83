// The IAR simple-code reader on arbitrary file content: no write outside the window, no read past
// the file, and a result that keeps the reader's contract.

#include "tests/fuzz/reader_fuzz.h"

using namespace reader_fuzz;

namespace {

// The last four bytes become the checksum word that makes the file's 32-bit sum 0.
std::string RepairChecksum(std::string_view input) {
  std::string file(input);
  if (file.size() < 4) return file;
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size() - 4; ++i) sum += uint8_t(file[i]);
  const uint32_t check = 0u - sum;
  for (int i = 0; i < 4; ++i) file[file.size() - 4 + size_t(i)] = char(uint8_t(check >> (24 - 8 * i)));
  return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(ReadSimContent, data, size, RepairChecksum);
  return 0;
}
