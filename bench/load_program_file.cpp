// load_program_file FILE [N]: loads FILE N times (default 20) through LoadProgramFile and prints the
// time per load. load_program_file --write-fixtures FOLDER: writes the 512 KB fixtures there.

#include "bench/program_file_fixtures.h"
#include "image/program_image.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

// Exits with 2 for wrong arguments, 1 when loading or writing fails and 0 on success.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [N] | --write-fixtures FOLDER\n", argv[0]);
    return 2;
  }
  try {
    const std::string first = argv[1];
    if (first == "--write-fixtures") {
      if (argc < 3) return 2;
      for (const auto& f : WriteProgramFileFixtures(argv[2]))
        std::printf("%s %s %llu\n", f.format.c_str(), f.path.c_str(), static_cast<unsigned long long>(f.fileBytes));
      return 0;
    }
    // atoi gives 0 for text that is not a number, so the range check below turns that away
    // together with zero and negative counts.
    const int count = argc > 2 ? std::atoi(argv[2]) : 20;
    if (count < 1) return 2;

    ProgramImage image;
    int result = 0;
    const auto start = std::chrono::steady_clock::now();
    // The same image object is loaded again in each pass, and only the last result is kept and
    // checked, after the clock has been read.
    for (int i = 0; i < count; ++i) result = LoadProgramFile(image, first, "");
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (result < 1) {
      std::fprintf(stderr, "loading %s failed\n", first.c_str());
      return 1;
    }
    // The figure is the average: 20 loads in 50 ms print 2.500 ms.
    std::printf("%.3f ms per load (%d loads, imageLength 0x%X, base 0x%08X)\n", elapsed.count() / count, count,
                image.imageLength, image.imageBase);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
