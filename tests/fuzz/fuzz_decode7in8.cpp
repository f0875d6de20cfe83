// Decode7in8 on arbitrary input: it must never read past the input it is given nor write past n.
// The first byte chooses how many bytes are wanted.

#include "engine/frame_coding.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int wanted = data[0] * 2;
  auto input = std::make_unique<uint8_t[]>(size - 1 ? size - 1 : 1);
  std::copy(data + 1, data + size, input.get());
  auto out = std::make_unique<uint8_t[]>(size_t(wanted ? wanted : 1));
  const int missing = Decode7in8(input.get(), size - 1, out.get(), wanted);
  if (missing < 0 || missing > wanted) __builtin_trap();
  return 0;
}
