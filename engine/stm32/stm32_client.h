#pragma once
// The client of the STM32 ROM boot loader (USART protocol): connect and identify, read, write, go,
// erase or readout-unprotect, the option-byte write, and programming the job's image. It holds what
// the last connect found; it talks to the chip only through the job context's port link.

#include "engine/job_context.h"

#include <array>
#include <cstdint>

namespace stm32 {

// Results of Connect, Go and Erase.
inline constexpr int kOk = 0;
inline constexpr int kNoAnswer = -1;  // stopped, timed out, or an answer missing
inline constexpr int kBadAnswer = -2; // an answer malformed or not ACK
inline constexpr int kUnprotectTried = 1; // Erase on a read-protected chip: it erases and restarts itself
inline constexpr int kErasedWhole = 2;    // Erase on a readable chip
// Results of WriteOptionBytes and Program besides kOk: a step failed, and its lines are shown.
inline constexpr int kFailed = -1;
// Results of ReadMemory and WriteMemory (callers test only for 0 or below).
inline constexpr int kCountBelowOne = -1;
inline constexpr int kCountAbove256 = -2;
inline constexpr int kNoCommandAnswer = -3;
inline constexpr int kCommandRefused = -4; // also what a read-protected chip answers to a read
inline constexpr int kNoAddressAnswer = -5;
inline constexpr int kAddressRefused = -6;
inline constexpr int kNoCountAnswer = -7; // the count of a read, the data of a write
inline constexpr int kCountRefused = -8;
inline constexpr int kDataMissing = -9;   // a read's data did not all come
inline constexpr int kVerifyFailed = -100; // a block read back differs, or could not be read
// A port failure gives kPortFailed (engine/port_link.h) from every operation.

} // namespace stm32

// What the last connect found.
struct Stm32State {
  uint8_t stmBootloaderVersion = 0;
  std::array<uint8_t, 32> stmCommands = Filled<32>(); // 0xFF beyond the codes the chip listed
  uint32_t pid = 0;
  uint32_t flashSizeKB = 0; // 0 when the chip is read-protected
  uint32_t sramSizeKB = 0;
  std::array<uint8_t, 12> uniqueId = Filled<12>();

  template <size_t N> static constexpr std::array<uint8_t, N> Filled() {
    std::array<uint8_t, N> a{};
    a.fill(0xFF);
    return a;
  }
};

class Stm32Client {
public:
  explicit Stm32Client(JobContext& context) : c_(context) {}
  Stm32Client(const Stm32Client&) = delete;
  Stm32Client& operator=(const Stm32Client&) = delete;

  int Connect();
  // n bytes from the chip into `into` (room for n bytes).
  int ReadMemory(uint32_t address, int n, uint8_t* into);
  int WriteMemory(const uint8_t* data, uint32_t address, int n);
  int Go(uint32_t address);
  int Erase();
  int WriteOptionBytes(); // the job's option block: kOk, kFailed or kPortFailed
  int Program();          // engine/stm32/stm32_program.cpp
  // The line after a Go at address: started, or refused (a read-protected chip refuses it).
  void SayStart(uint32_t address, bool started);

  Stm32State state;

private:
  // One step's answer byte: ACK, another byte, nothing, or a port failure.
  enum class Reply { Ack, Other, None, PortFailed };
  Reply Answer(unsigned timeoutMs);
  PortResult SendCommand(uint8_t code);
  PortResult SendAddress(uint32_t address);
  // A step that was sent, and its answer: kOk for ACK, else refused, missing or kPortFailed.
  int Acked(PortResult sent, int missing, int refused);
  int CommandWithAddress(uint8_t code, uint32_t address, int missingCommand, int missingAddress);
  int Synchronise();
  int Identify();

  JobContext& c_;
  std::array<uint8_t, 1028> txBuf{}; // the outgoing frame of a write
  std::array<uint8_t, 256> rxBuf{};  // answers of the identification commands and the device block
};
