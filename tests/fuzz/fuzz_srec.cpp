// The S-record reader on arbitrary file content: no write outside the window, no read past
// the content, and a result that keeps the reader's contract.

#include "tests/fuzz/reader_fuzz.h"

using namespace reader_fuzz;

namespace {

// Each line that looks like a record gets the count that its length implies and a right checksum.
std::string RepairChecksums(std::string_view input) {
  return ForEachLineFixed(input, [](std::string& line) {
    size_t size = line.size();
    while (size > 0 && (line[size - 1] == ' ' || line[size - 1] == '\t' || line[size - 1] == '\r')) --size;
    if (size < 10 || line[0] != 'S' || size % 2 != 0 || (size - 4) / 2 > 255) return;
    PutHexByte(line, 2, unsigned(size - 4) / 2);
    const int sum = SumOfPairs(line, 2, size - 2);
    if (sum >= 0) PutHexByte(line, size - 2, ~unsigned(sum) & 0xFF);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(ReadS19Content, data, size, RepairChecksums);
  return 0;
}
