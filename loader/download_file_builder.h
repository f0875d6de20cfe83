#pragma once
// The pieces of building a download file from a program file that need no window: recognising a file
// that is a download file already, the STM32 binary relocation, the 128-byte alignment, the family
// data read from the program file and its ".eep" twin, the serial and count fields, and the file itself. The window runs them in order around its loader finds (see
// TveskoispForm::DownloadFileToLoader).

#include "image/program_image.h"
#include "loader/image_cipher.h"
#include "loader/loader_file_header.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The extension is exactly ".ppf" or ".pcf" (case-sensitive): the file is sent as it stands.
bool IsDownloadFileName(std::string_view fileName);
// The file name with its extension replaced (or added) by ".ppf".
std::string DownloadFilePath(const std::string& programFileName);
// The file name's extension from its last dot, in lower case; empty when it has none.
std::string LowerExtension(std::string_view fileName);

// A raw binary for an STM32 chip loaded below 0x100000 moves to the flash base: 0x08000000 is added to
// imageBase, imageStart and imageEnd (the bytes stay where they are). True when it moved.
bool RelocateStm32Binary(ProgramImage& image, std::string_view deviceName, std::string_view fileName);
// imageStart down to a multiple of 128, imageEnd up to one below a multiple of 128, imageLength the
// span between them.
void AlignImageTo128(ProgramImage& image);

// The twenty P89LPC9xx values in the order UCFG1, UCFG2, boot vector, status byte, sectors 0 to 15.
void SetP89Sources(const std::array<uint8_t, 20>& values, FamilySources& sources);

// The PIC18 regions of an Intel HEX file: ID locations (0x200000), configuration bytes (0x300000) and
// EEPROM (0xF00000); what the file does not hold stays 0xFF.
void ReadPic18Regions(const std::string& hexFileName, FamilySources& sources);
// The AVR EEPROM from the Intel HEX file named like the program file with the extension ".eep" (base
// 0, 0x2000 bytes); false when no such file exists (the EEPROM stays 0xFF).
bool ReadAvrEeprom(const std::string& programFileName, FamilySources& sources);

// A loader serial that a download file can be bound to: exactly 24 hexadecimal digits.
bool IsLoaderSerialText(std::string_view text);

// The data of a download file: a copy of the image's bytes from imageStart, imageLength long; empty
// when the image does not hold them all.
std::vector<uint8_t> CopyImageData(const ProgramImage& image);

// The count and key fields: progCount, countKeyDigest, imageKeyDigest and countDigest from the count,
// the count password's 20 bytes, the serial bytes and the countSalt of the loader's firmware.
// imageDigest must be set first.
void SetCountFields(TLoaderFileHeader& header, uint32_t progCount, const std::array<uint8_t, 20>& countPassword,
                    const LoaderSerialBytes& serial, const uint8_t* countSalt);

// Writes the header and the data as the file at path, whole or not at all: false, with the reason in
// error and any file that stood there unchanged, when it cannot be written.
bool WriteDownloadFile(const std::string& path, const TLoaderFileHeader& header, const std::vector<uint8_t>& data,
                       std::string* error = nullptr);
