#pragma once
// What the exchanges of the LPC2000 ISP client share: the command exchange, the uuencoding of the
// write-to-RAM data lines and the fixed figures of the protocol as this client uses it.

#include <cstddef>
#include <cstdint>
#include <string>

class rscom;

namespace lpc {

// The status text of an LPC step that failed.
std::string Failed(const rscom& engine);

inline constexpr unsigned kCommandMs = 400;  // every command and data line
inline constexpr unsigned kEraseMs = 4000;   // an erase
inline constexpr unsigned kUnlockMs = 2000;  // unlock and boot code version
inline constexpr uint32_t kBlockSize = 4096; // one write to RAM and one copy per block
inline constexpr uint32_t kDownloadRam = 0x40000200;
inline constexpr uint32_t kHelperLoadRam = 0x40000400;
inline constexpr uint32_t kHelperStartRam = 0x40000500;
inline constexpr size_t kRamHelperSize = 456;
inline constexpr int kPortNotOpened = -100; // the port could not be opened: the port-open error line

// Purges the port, sends the line and expects its echo followed by "0\r\n" (CMD_SUCCESS). The text
// received is left in the engine's cmpBuf.
bool Command(rscom& engine, const std::string& line, unsigned timeoutMs = kCommandMs);
// The text of cmpBuf, for the failure lines.
std::string Received(const rscom& engine);
// Whole seconds since the connect began.
std::string SecondsSinceStart(rscom& engine);

} // namespace lpc

// One 6-bit value as a line character: the grave accent for 0, else the value plus 0x20.
char UuEncodeChar(unsigned sixBits);
// Encodes up to 45 bytes as one data line: the length character, four characters for each three bytes
// (the last group padded with grave accents), CR, LF and a NUL. The destination holds at least 64
// characters. Returns the count encoded.
size_t UuEncodeLine(const uint8_t* source, char* line, size_t n);

// The word at 0x14 that makes the eight exception-vector words of an image at address 0 add up to 0
// modulo 2^32, the boot loader's test for valid user code.
uint32_t LpcVectorChecksum(const uint8_t* image);

namespace lpc {
// Prepares and erases every user sector of the identified part; false when either was refused.
bool EraseAllSectors(rscom& engine);
// False, with the unknown-part line, when the connect found no row of the part table.
bool PartKnown(rscom& engine);
} // namespace lpc
