// The JPEG decoder against djpeg (libjpeg-turbo-progs) on the pictures the program carries, and on
// broken files, which must fail with a message instead of ending the program.

#include "platform/jpeg_decoder.h"
#include "tests/required_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Resource(const char* name) { return std::string(QUIMBO_SOURCE_DIR) + "/resources/" + name; }

// djpeg's binary PPM of a file: the header "P6\n<w> <h>\n255\n", then RGB rows.
bool DjpegPixels(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb) {
  const std::string command = "/usr/bin/djpeg -ppm '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  int maxValue = 0;
  // The fgetc takes the single newline after 255. A blank at the end of the format would skip
  // further, eating first pixel bytes that happen to equal whitespace, such as 0x0A or 0x20.
  const bool header = std::fscanf(pipe, "P6 %d %d %d", &width, &height, &maxValue) == 3 && std::fgetc(pipe) != EOF;
  rgb.resize(size_t(width) * size_t(height) * 3);
  const bool body = header && std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size();
  // pclose stands first so that the child is reaped even when the header or body failed; its exit
  // status counts too.
  return ::pclose(pipe) == 0 && body && maxValue == 255;
}

struct Picture {
  const char* file;
  int width, height;
};
constexpr Picture kPictures[] = {{"db9_pinout.jpg", 374, 472}, {"rs232_levels.jpg", 230, 205}, {"terms_of_use.jpg", 302, 191}};

TEST(JpegDecoder, PicturesDecodeToTheirSizesAsDjpegDecodesThem) {
  QUIMBO_REQUIRE_TOOL("/usr/bin/djpeg", "libjpeg-turbo-progs");
  for (const Picture& picture : kPictures) {
    const std::vector<uint8_t> bytes = ReadFile(Resource(picture.file));
    std::string error;
    const auto decoded = DecodeJpeg(bytes, &error);
    ASSERT_TRUE(decoded) << picture.file << ": " << error;
    EXPECT_EQ(decoded->width, picture.width) << picture.file;
    EXPECT_EQ(decoded->height, picture.height) << picture.file;
    int width = 0, height = 0;
    std::vector<uint8_t> reference;
    ASSERT_TRUE(DjpegPixels(Resource(picture.file), width, height, reference)) << picture.file;
    EXPECT_EQ(width, decoded->width);
    EXPECT_EQ(height, decoded->height);
    // Vector equality also compares lengths, so padded rows would fail: 374 x 472 needs exactly
    // 529584 bytes.
    EXPECT_TRUE(decoded->rgb == reference) << picture.file << ": pixels differ from djpeg's";
  }
}

TEST(JpegDecoder, BrokenFilesFailWithAMessage) {
  const std::vector<uint8_t> good = ReadFile(Resource("rs232_levels.jpg"));
  // Over 1000 bytes keeps the edits below in range: a third is past the 20-byte cut, and the 64
  // bytes from the middle end before the file does.
  ASSERT_GT(good.size(), 1000u);
  ASSERT_EQ(good[good.size() - 2], 0xFF);
  ASSERT_EQ(good[good.size() - 1], 0xD9);

  std::vector<std::pair<const char*, std::vector<uint8_t>>> broken;
  broken.emplace_back("empty", std::vector<uint8_t>{});
  broken.emplace_back("garbage", std::vector<uint8_t>(4096, 0x5A));
  broken.emplace_back("only the start marker", std::vector<uint8_t>{0xFF, 0xD8});
  // The last cut drops just the FF D9 end marker checked above, leaving all scan data in place.
  for (size_t cut : {size_t(20), good.size() / 3, good.size() - 2})
    broken.emplace_back("truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
  std::vector<uint8_t> extraneous = good;
  extraneous.insert(extraneous.begin() + 2, {0x12, 0x34, 0x56}); // stray bytes before a marker: a warning
  broken.emplace_back("extraneous bytes", extraneous);
  std::vector<uint8_t> damaged = good;
  for (size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) damaged[i] = uint8_t(i * 37);
  broken.emplace_back("damaged scan", damaged);

  for (const auto& [what, bytes] : broken) {
    std::string error;
    EXPECT_FALSE(DecodeJpeg(bytes, &error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

// The size in the frame header is checked before any pixel memory is taken.
TEST(JpegDecoder, RefusesPicturesOverTheSizeCap) {
  std::vector<uint8_t> bytes = ReadFile(Resource("terms_of_use.jpg"));
  // The walk starts behind the two-byte start marker. A segment is two marker bytes plus a
  // big-endian length that counts itself: FF E0 00 10 moves sof on by 2 + 16 = 18. It stops at a
  // baseline (C0) or progressive (C2) frame header.
  size_t sof = 2;
  while (sof + 4 < bytes.size() && !(bytes[sof] == 0xFF && (bytes[sof + 1] == 0xC0 || bytes[sof + 1] == 0xC2)))
    sof += 2 + size_t(bytes[sof + 2] << 8 | bytes[sof + 3]);
  // Also fails when no frame header was found; otherwise it covers the writes up to sof + 8.
  ASSERT_LT(sof + 9, bytes.size());
  for (auto [height, width] : {std::pair{9000, 100}, {100, 60000}}) {
    std::vector<uint8_t> big = bytes;
    // Height and then width follow the marker, length and precision byte, high byte first: 9000
    // becomes 0x23, 0x28.
    big[sof + 5] = uint8_t(height >> 8);
    big[sof + 6] = uint8_t(height);
    big[sof + 7] = uint8_t(width >> 8);
    big[sof + 8] = uint8_t(width);
    std::string error;
    EXPECT_FALSE(DecodeJpeg(big, &error)) << height << "x" << width;
    // The exact text shows that the size check refused the file, not some later decoding error.
    EXPECT_EQ(error, "picture too large");
  }
}

} // namespace
