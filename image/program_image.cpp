// Loading a program file into the program image: reader by extension, base addresses in turn, then
// the file's times and name and the crystal frequency.

#include "image/program_image.h"

#include "image/file_content.h"
#include "image/program_file_reader.h"
#include "image/time_stamps.h"
#include "platform/file_times.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

constexpr uint32_t kBaseCandidates[] = {0x00000000, 0x08000000, 0x20000000};

struct ReaderChoice {
  const char* extension;
  ProgramContentReader reader;
  bool rawBinary; // no addresses of its own: only the window is read, and it lies at 0
};
constexpr ReaderChoice kReaders[] = {
    {".hex", ReadHexContent, false},   {".a79", ReadHexContent, false}, {".sim", ReadSimContent, false},
    {".txt", ReadTiTxtContent, false}, {".s19", ReadS19Content, false}, {".bin", ReadBinContent, true},
};

std::string LowerExtension(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = fileName.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const ReaderChoice* ReaderFor(const std::string& fileName) {
  const std::string ext = LowerExtension(fileName);
  for (const auto& choice : kReaders)
    if (ext == choice.extension) return &choice;
  return nullptr;
}

LoadFailure FailureOf(FileReadStatus status) {
  switch (status) {
  case FileReadStatus::kRead:
    return LoadFailure::kNone;
  case FileReadStatus::kMissing:
    return LoadFailure::kFileMissing;
  case FileReadStatus::kNotRegular:
    return LoadFailure::kNotRegularFile;
  case FileReadStatus::kTooLarge:
    return LoadFailure::kFileTooLarge;
  case FileReadStatus::kCannotOpen:
    return LoadFailure::kCannotOpen;
  case FileReadStatus::kReadFailed:
    break;
  }
  return LoadFailure::kReadFailed;
}

LoadFailure FailureOf(int32_t readerResult) {
  switch (readerResult) {
  case kReadFormat:
    return LoadFailure::kFormat;
  case kReadBadLine:
    return LoadFailure::kDamagedRecord;
  default:
    return LoadFailure::kNoDataInWindow;
  }
}

// The last n characters of a UTF-8 name (a character's continuation bytes are 10xxxxxx).
std::string LastCharacters(const std::string& name, size_t n) {
  size_t start = name.size();
  for (size_t characters = 0; start > 0 && characters < n;) {
    --start;
    if ((static_cast<unsigned char>(name[start]) & 0xC0) != 0x80) ++characters;
  }
  return name.substr(start);
}

// A failed load leaves nothing behind that a job could mistake for a program.
void MakeEmpty(ProgramImage& target) {
  std::fill(target.image.begin(), target.image.end(), uint8_t(0xFF));
  target.imageLength = target.imageStart = target.imageEnd = target.imageBase = 0;
  target.fileCreationTime = target.fileLastWriteTime = 0;
  target.sourceFileName.clear();
}

// Blanks removed from both ends.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

uint32_t ParseCrystalKHz(const std::string& text) {
  const std::string trimmed = Trimmed(text);
  if (trimmed.empty()) return kDefaultCrystalKHz;
  uint64_t value = 0;
  for (char c : trimmed) {
    if (c < '0' || c > '9' || value > 0xFFFFFFFFull / 10)
      throw std::invalid_argument("'" + trimmed + "' is not a valid integer value");
    value = value * 10 + uint64_t(c - '0');
  }
  if (value > 0xFFFFFFFFull) throw std::invalid_argument("'" + trimmed + "' is not a valid integer value");
  return uint32_t(value);
}

int LoadProgramFile(ProgramImage& target, const std::string& fileName, const std::string& crystalText,
                    LoadReport* report) {
  LoadReport ignored;
  LoadReport& why = report ? *report : ignored;
  why = {};
  auto fail = [&](LoadFailure failure, int error = 0) {
    MakeEmpty(target);
    why.failure = failure;
    why.error = error;
    return -1;
  };

  target.image.assign(kImageBufferSize, 0xFF);
  const ReaderChoice* choice = ReaderFor(fileName);
  if (!choice) return fail(LoadFailure::kUnknownExtension);

  // Read once for all bases; a raw binary only as far as the window reaches.
  const FileContent file = choice->rawBinary ? ReadFileContent(fileName, kLoadWindowSize, OverLimit::kCut)
                                             : ReadFileContent(fileName);
  if (file.status != FileReadStatus::kRead) return fail(FailureOf(file.status), file.error);

  const size_t candidateCount = choice->rawBinary ? 1 : std::size(kBaseCandidates);
  int32_t result = kReadNoData;
  uint32_t base = 0, first = 0, last = 0;
  for (size_t i = 0; i < candidateCount; ++i) {
    base = first = kBaseCandidates[i];
    result = choice->reader(file.bytes, target.image.data(), kLoadWindowSize, last, first);
    if (result >= 0 || result <= kReadSizeOrMapping) break;
  }
  if (result < 0) return fail(FailureOf(result));

  // The crystal text is taken after the file, so that a bad file is named first. A text that is no
  // number fails the load like a bad file: the old program must not stay behind for the next job.
  uint32_t crystalKHz = 0;
  try {
    crystalKHz = ParseCrystalKHz(crystalText);
  } catch (const std::invalid_argument&) {
    fail(LoadFailure::kCrystalText);
    why.crystalText = Trimmed(crystalText);
    return -1;
  }

  target.imageLength = uint32_t(result) + 1;
  target.imageBase = base;
  target.imageStart = first;
  target.imageEnd = last;

  FileTimes times;
  if (ReadFileTimes(fileName, times)) {
    target.fileCreationTime = TimeStampFromUnix(times.creation);
    target.fileLastWriteTime = TimeStampFromUnix(times.lastWrite);
  }
  const size_t slash = fileName.find_last_of('/');
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  target.sourceFileName = LastCharacters(name, kSourceFileNameMax);
  target.lpcCrystalKHz = crystalKHz;
  return int(target.imageLength);
}
