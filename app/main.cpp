// quimbo's entry point. The main window is not part of this build yet: the program says what the
// build holds and loads the program file it is given, so that a user can see the readers at work.

#include "image/program_image.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  std::printf("quimbo %s: program-file readers (Intel HEX, S-records, TI-TXT, IAR simple-code, binary),\n"
              "CRC-32, SHA-1 compression, Skipjack and the 7-in-8 frame coding are built.\n"
              "The main window and the serial programming engine are not part of this build yet.\n",
              "0.1");
  if (argc < 2) return 0;
  ProgramImage image;
  try {
    const int length = LoadProgramFile(image, argv[1], "");
    if (length < 1) {
      std::fprintf(stderr, "Fail to Open File: %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("%s: base 0x%08X, first 0x%08X, last 0x%08X, length %u bytes\n", image.sourceFileName.c_str(),
              image.imageBase, image.imageStart, image.imageEnd, image.imageLength);
  return 0;
}
