// Loading a full 512 KB image through LoadProgramFile from each format. Bytes processed counts the
// image bytes, so the figures compare across formats; file_MB is the size that was read.

#include "bench/program_file_fixtures.h"
#include "image/program_image.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Written once, removed when the benchmark ends.
class FixtureFolder {
public:
  FixtureFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quimbo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder for the fixtures");
    folder_ = pattern;
    fixtures_ = WriteProgramFileFixtures(folder_);
  }
  ~FixtureFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const ProgramFileFixture& Get(const std::string& format) const {
    for (const auto& f : fixtures_)
      if (f.format == format) return f;
    throw std::runtime_error("no fixture " + format);
  }

private:
  std::string folder_;
  std::vector<ProgramFileFixture> fixtures_;
};

const FixtureFolder& Fixtures() {
  static const FixtureFolder folder;
  return folder;
}

void BM_LoadProgramFile(benchmark::State& state, const std::string& format) {
  const ProgramFileFixture& fixture = Fixtures().Get(format);
  ProgramImage image;
  int result = 0;
  for (auto _ : state) {
    result = LoadProgramFile(image, fixture.path, "");
    benchmark::DoNotOptimize(image.image.data());
  }
  // A reader that fails fast must not pass for a fast reader.
  if (!ImageMatchesFixture(image.image, result)) {
    state.SkipWithError(("the loaded image differs from the fixture, result " + std::to_string(result)).c_str());
    return;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FixtureImageData().size()));
  state.counters["file_MB"] = double(fixture.fileBytes) / (1 << 20);
}

BENCHMARK_CAPTURE(BM_LoadProgramFile, hex, std::string("hex"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadProgramFile, s19, std::string("s19"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadProgramFile, ti_txt, std::string("ti-txt"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadProgramFile, sim, std::string("sim"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadProgramFile, bin, std::string("bin"))->Unit(benchmark::kMillisecond);

} // namespace
