#pragma once
// A full 512 KB image at address 0 written in each program-file format, for the load benchmarks.

#include <cstdint>
#include <string>
#include <vector>

struct ProgramFileFixture {
  std::string format; // "hex", "s19", "ti-txt", "sim", "bin"
  std::string path;
  uint64_t fileBytes;
};

// The image data: kLoadWindowSize bytes of a fixed pseudo-random pattern.
const std::vector<uint8_t>& FixtureImageData();

// Writes every format into folder (which must exist) and returns the files in a fixed order.
std::vector<ProgramFileFixture> WriteProgramFileFixtures(const std::string& folder);

// True when the image holds exactly the fixture data from address 0 with the whole window loaded.
bool ImageMatchesFixture(const std::vector<uint8_t>& image, int loadResult);
