// A slot as a loader may hand it back, arbitrary bytes: the description in both languages, the name of
// the saved file (never a path out of the chosen folder) and the upload checks (nothing read past the
// slot, whatever its length field says).

#include "loader/slot_headers.h"
#include "loader/slot_operations.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UploadedSlot slot;
  const size_t headerBytes = std::min(size, slot.header.size());
  std::memcpy(slot.header.data(), data, headerBytes);
  std::memcpy(slot.data.data(), data + headerBytes, std::min(size - headerBytes, slot.data.size()));

  for (int language : {0, 1}) {
    std::string text;
    const int result = DescribeSlotFile(slot.header.data(), slot.header.data() + 128, text, language);
    for (char c : text)
      if ((uint8_t(c) < 0x20 && c != '\r' && c != '\n') || c == 0x7F) std::abort();
    if (result != 0 && result != -1) std::abort();
  }
  const std::string name = UploadFileName(slot, 7);
  if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == ".." || name.size() < 5) std::abort();
  for (char c : name)
    if (uint8_t(c) < 0x20) std::abort();
  CheckUploadedSlot(slot);
  return 0;
}
