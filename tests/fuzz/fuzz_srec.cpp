// The S-record reader on arbitrary file content: no write outside the window, no read past
// the content, and a result that keeps the reader's contract.

#include "tests/fuzz/reader_fuzz.h"

using namespace reader_fuzz;

namespace {

// Each line that looks like a record gets the count that its length implies and a right checksum.
std::string RepairChecksums(std::string_view input) {
  return ForEachLineFixed(input, [](std::string& line) { RepairRecordLine(line, 'S', 2, 0, 10, 0xFF); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(ReadS19Content, data, size, RepairChecksums);
  return 0;
}
