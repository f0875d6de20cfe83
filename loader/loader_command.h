#pragma once
// The command sector at byte 0xC000: the five commands and the two unlock handshakes.

#include "loader/loader_disk.h"

#include <array>
#include <cstdint>

constexpr uint64_t kCommandSectorOffset = 0xC000;
constexpr uint32_t kUnlockedWord = 0x12345678;

// The tag of the "WritePwd" that carries the unlock handshake, four ASCII bytes read as a little-endian
// word; the three passwords' tags are in loader_passwords.h.
constexpr uint32_t kTagGOVW = 0x4E455257; // bytes 'W' 'R' 'E' 'N'

// The 512-byte command block; every byte a command does not set is zero.
struct TLoaderCommand {
  char command[32];
  uint8_t argument[4]; // little-endian
  uint8_t part;
  uint8_t reserved[27];
  uint8_t payload[192]; // "CipherFile"/"StartIsp" use 64 bytes; "WritePwd" 448 bytes running into data
  uint8_t data[256];
};
static_assert(sizeof(TLoaderCommand) == 512);

constexpr size_t kWorkPayloadBytes = 64;
constexpr size_t kPwdPayloadBytes = 448;

// Each returns 0, or -1 at the first transfer that fails (later ones are not tried).
int LoaderReadToBuffer(DiskHandle& disk, uint8_t dest[512], uint32_t sector);
int LoaderWriteToBuffer(DiskHandle& disk, const uint8_t source[512], uint32_t sector);
int LoaderCipherFile(DiskHandle& disk, uint32_t slot, const uint8_t payload[kWorkPayloadBytes]);
int LoaderStartIsp(DiskHandle& disk, uint32_t slot, const uint8_t payload[kWorkPayloadBytes]);
int LoaderWritePwd(DiskHandle& disk, uint32_t tag, const uint8_t payload[kPwdPayloadBytes]);

// Opens the loader of info for an operation: null when it is gone, is another disk now, or its
// sector 0, read on the handle that is to write, holds another serial. problem says why.
std::unique_ptr<DiskHandle> OpenLoader(DiskSet& disks, const TDiskInfo& info, DiskProblem* problem = nullptr);

// 0 enabled, -1 the disk cannot be opened, read or written, another loader is attached (serial) or
// sector 0 is not signed, -2 still locked after four answers. problem says why a -1 came, where a
// reason can be named.
int LoaderEnableWrite(DiskSet& disks, const LoaderSecrets& secrets, const TDiskInfo& info, DiskProblem* problem = nullptr);
int LoaderEnableUpdate(DiskSet& disks, const LoaderSecrets& secrets, const TDiskInfo& info, DiskProblem* problem = nullptr);
