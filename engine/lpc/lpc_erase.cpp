// Erasing the whole user flash of an identified LPC2000 part: prepare and erase sectors 0 to the
// last, twice.

#include "engine/lpc/lpc_client.h"
#include "engine/lpc/lpc_part_table.h"

using namespace lpc;

// One prepare-and-erase round over all user sectors. The erase is sent also after a refused prepare
// (the chip then refuses it too); either refusal sets the erase stage.
int LpcClient::EraseAllSectors() {
  const std::string range = "0 " + std::to_string(LpcLastSector(state.lpcSelectedPart)) + "\r\n";
  bool ok = true;
  for (const auto& [line, timeoutMs] : {std::pair{"P " + range, kCommandMs}, std::pair{"E " + range, kEraseMs}}) {
    const PortResult r = Command(line, timeoutMs);
    if (r == PortResult::PortFailed) return kPortFailed;
    if (r != PortResult::Ok) {
      state.lpcResult = kStageErase;
      ok = false;
    }
  }
  return ok ? kOk : kFailed;
}

// A part that is not in the table has no known sectors: nothing is erased or written.
bool LpcClient::PartKnown() {
  if (state.lpcSelectedPart >= 0) return true;
  c_.Say("未知的器件(ID " + state.lpcPartIdText + ")，不知道它的扇区，操作停止",
         "Unknown chip (part ID " + state.lpcPartIdText + "), its sectors are not known: stopped");
  state.lpcResult = kStagePartId;
  state.lpcStatus = c_.English() ? "Unknown Chip" : "未知的器件";
  return false;
}

int LpcClient::Erase() {
  if (const int r = Connect(); r < 0) return r;
  if (!PartKnown()) return kFailed;
  c_.Say("擦除芯片...", "Chip Erase...");
  int r = EraseAllSectors();
  if (r == kOk) r = EraseAllSectors();
  if (r == kPortFailed) return kPortFailed;
  if (r == kOk) {
    c_.DeleteLastLine();
    c_.Say("擦除芯片Ok", "Chip Erase Ok");
    c_.clock.SleepMs(500);
    return kOk;
  }
  state.lpcStatus = Failed();
  return kFailed;
}
