#pragma once
// The first header sector of every file slot and the two-language slot listing.

#include "loader/loader_disk.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kMaxFileSlots = 16;

struct SlotHeaders {
  uint8_t slotHeaderPart1[kMaxFileSlots][128] = {}; // header bytes 0..127
  uint8_t slotHeaderPart2[kMaxFileSlots][256] = {}; // header bytes 128..383
};

// 0, or -1 when the loader cannot be opened or a read fails; the slots from the failing one on keep
// what they held. problem says why a -1 came.
int ReadLoaderSlotHeaders(DiskSet& disks, const TDiskInfo& info, const LoaderGeometry& geometry, SlotHeaders& headers,
                          DiskProblem* problem = nullptr);

// 0 for a slot holding a download file, -1 for an empty one ("No File!!!"). Chinese for language 0,
// English otherwise; lines end in "\r\n". Names from the loader lose their control characters.
int DescribeSlotFile(const uint8_t part1[128], const uint8_t part2[256], std::string& text, int language);

// The lines of the find-loader listing, one log line each: product type, execResult, an empty line,
// then every slot's description and its separator line.
std::vector<std::string> LoaderListingLines(const TDiskInfo& info, const std::string* descriptions,
                                            uint32_t slotCount, int language);

// The zero-terminated text of execResult (its byte 63 counts as zero), control characters removed.
std::string ExecResultText(const TDiskInfo& info);
// Splits at "\r\n" (and lone '\n').
std::vector<std::string> SplitLines(const std::string& text);
