#include "loader/loader_command.h"

#include "image/byte_order.h"
#include "image/sha1.h"

#include <cstring>

namespace {

TLoaderCommand Block(const char* command, uint32_t argument) {
  TLoaderCommand block;
  std::memset(&block, 0, sizeof block);
  std::memcpy(block.command, command, std::strlen(command)); // every command text is shorter than 32
  PutLE32(block.argument, argument);
  return block;
}

bool Send(DiskHandle& disk, const TLoaderCommand& block) {
  return disk.WriteSector(kCommandSectorOffset, reinterpret_cast<const uint8_t*>(&block));
}

int SendWithPayload(DiskHandle& disk, const char* command, uint32_t argument, const uint8_t* payload, size_t n) {
  TLoaderCommand block = Block(command, argument);
  // The payload starts at byte 64 (32 + 4 + 1 + 27). With 448 bytes it fills payload and data
  // exactly up to 512, so n must not be larger; the copy goes through the whole block because it
  // crosses both fields.
  std::memcpy(reinterpret_cast<uint8_t*>(&block) + 64, payload, n);
  return Send(disk, block) ? 0 : -1;
}

// What differs between the two unlocks: the step number of the request (the answer uses the next
// one), the place of the unlock word in sector 0, and the secret text, given as a pointer to
// member.
struct Handshake {
  uint32_t requestStep;
  size_t unlockWordOffset;
  const std::array<uint8_t, 16> LoaderSecrets::*text;
};

int Refused(DiskProblem* problem, DiskProblem::Kind kind, const std::string& path) {
  if (problem) *problem = {kind, path, {}};
  return -1;
}

// Each round reads sector 0 on its own handle and checks serial and signature there.
int RunHandshake(DiskSet& disks, const LoaderSecrets& secrets, const TDiskInfo& info, const Handshake& h,
                 DiskProblem* problem) {
  if (!secrets.complete()) return -1;
  DiskProblem why;
  std::unique_ptr<DiskHandle> disk = disks.Open(info.drivePath, info.identity, why);
  if (!disk) {
    if (problem) *problem = why;
    return -1;
  }
  const std::string& path = info.drivePath;
  for (int round = 0; round < 4; ++round) {
    uint8_t sector[512];
    if (!disk->ReadSector(0, sector)) return Refused(problem, DiskProblem::Kind::Unreadable, path);
    if (SerialText(sector) != info.id.substr(0, 24)) return Refused(problem, DiskProblem::Kind::OtherLoader, path);
    if (!SectorIsSigned(sector, secrets.signatureText)) return -1;
    if (GetLE32(sector + h.unlockWordOffset) == kUnlockedWord) return 0;

    // A loader whose command sector cannot be written is not locked but unwritable: say that.
    uint8_t payload[kPwdPayloadBytes] = {};
    PutLE32(payload, h.requestStep);
    if (LoaderWritePwd(*disk, kTagGOVW, payload) != 0) return Refused(problem, DiskProblem::Kind::Unwritable, path);

    uint8_t challenge[512];
    if (!disk->ReadSector(kCommandSectorOffset, challenge)) return Refused(problem, DiskProblem::Kind::Unreadable, path);
    uint8_t block[64];
    std::memcpy(block, challenge + 256, 64);
    std::memcpy(block + 32, (secrets.*h.text).data(), 16);
    Sha1State state;
    Sha1Init(state);
    Sha1Compress(state, block);
    std::memset(payload, 0, sizeof payload);
    PutLE32(payload, h.requestStep + 1);
    Sha1Out(state, payload + 4);
    if (LoaderWritePwd(*disk, kTagGOVW, payload) != 0) return Refused(problem, DiskProblem::Kind::Unwritable, path);
  }
  return -2;
}

} // namespace

int LoaderReadToBuffer(DiskHandle& disk, uint8_t dest[512], uint32_t sector) {
  if (!Send(disk, Block("ReadToBuffer", sector))) return -1;
  uint8_t answer[512];
  // One command is followed by two reads of the same sector, giving the lower half first. If the
  // second read fails, dest already holds the first half.
  for (int half = 0; half < 2; ++half) {
    if (!disk.ReadSector(kCommandSectorOffset, answer)) return -1;
    std::memcpy(dest + 256 * half, answer + 256, 256);
  }
  return 0;
}

int LoaderWriteToBuffer(DiskHandle& disk, const uint8_t source[512], uint32_t sector) {
  TLoaderCommand block = Block("WriteToBuffer", sector);
  for (uint8_t half = 0; half < 2; ++half) {
    // The part number tells the loader which half this is; command and sector number stay in the
    // reused block.
    block.part = half;
    std::memcpy(block.data, source + 256 * half, 256);
    if (!Send(disk, block)) return -1;
  }
  return 0;
}

int LoaderCipherFile(DiskHandle& disk, uint32_t slot, const uint8_t payload[kWorkPayloadBytes]) {
  return SendWithPayload(disk, "CipherFile", slot, payload, kWorkPayloadBytes);
}

int LoaderStartIsp(DiskHandle& disk, uint32_t slot, const uint8_t payload[kWorkPayloadBytes]) {
  return SendWithPayload(disk, "StartIsp", slot, payload, kWorkPayloadBytes);
}

int LoaderWritePwd(DiskHandle& disk, uint32_t tag, const uint8_t payload[kPwdPayloadBytes]) {
  return SendWithPayload(disk, "WritePwd", tag, payload, kPwdPayloadBytes);
}

std::unique_ptr<DiskHandle> OpenLoader(DiskSet& disks, const TDiskInfo& info, DiskProblem* problem) {
  DiskProblem why;
  std::unique_ptr<DiskHandle> disk = disks.Open(info.drivePath, info.identity, why);
  if (disk) {
    // The handle that writes up to 1,025 sectors must be on the loader that the handshake checked.
    uint8_t sector[512];
    if (!disk->ReadSector(0, sector)) why = {DiskProblem::Kind::Unreadable, info.drivePath, {}};
    else if (SerialText(sector) != info.id.substr(0, 24)) why = {DiskProblem::Kind::OtherLoader, info.drivePath, {}};
    if (!why.empty()) disk.reset();
  }
  if (problem) *problem = why;
  return disk;
}

int LoaderEnableWrite(DiskSet& disks, const LoaderSecrets& secrets, const TDiskInfo& info, DiskProblem* problem) {
  return RunHandshake(disks, secrets, info, {0, 256, &LoaderSecrets::writeEnableText}, problem);
}

int LoaderEnableUpdate(DiskSet& disks, const LoaderSecrets& secrets, const TDiskInfo& info, DiskProblem* problem) {
  return RunHandshake(disks, secrets, info, {2, 260, &LoaderSecrets::updateEnableText}, problem);
}
