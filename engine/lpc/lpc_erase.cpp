// Erasing the whole user flash of an identified LPC2000 part: prepare and erase sectors 0 to the
// last, twice.

#include "engine/lpc/lpc_isp.h"
#include "engine/lpc/lpc_part_table.h"
#include "engine/rscom.h"

namespace lpc {

// One prepare-and-erase round over all user sectors. The erase is sent also after a refused prepare
// (the chip then refuses it too); either refusal sets stage -7.
bool EraseAllSectors(rscom& engine) {
  const std::string range = "0 " + std::to_string(LpcLastSector(engine.lpcSelectedPart)) + "\r\n";
  bool ok = true;
  if (!Command(engine, "P " + range)) {
    engine.lpcResult = -7;
    ok = false;
  }
  if (!Command(engine, "E " + range, kEraseMs)) {
    engine.lpcResult = -7;
    ok = false;
  }
  return ok;
}

// A part that is not in the table has no known sectors: nothing is erased or written.
bool PartKnown(rscom& engine) {
  if (engine.lpcSelectedPart >= 0) return true;
  engine.Say("未知的器件(ID " + engine.lpcPartIdText + ")，不知道它的扇区，操作停止",
             "Unknown chip (part ID " + engine.lpcPartIdText + "), its sectors are not known: stopped");
  engine.lpcResult = -6;
  engine.lpcStatus = engine.English() ? "Unknown Chip" : "未知的器件";
  return false;
}

} // namespace lpc

int rscom::LpcErase() {
  if (const int r = LpcConnect(); r < 0) return r;
  if (!lpc::PartKnown(*this)) return -1;
  Say("擦除芯片...", "Chip Erase...");
  if (lpc::EraseAllSectors(*this) && lpc::EraseAllSectors(*this)) {
    DeleteLastLine();
    Say("擦除芯片Ok", "Chip Erase Ok");
    clock().SleepMs(500);
    return 0;
  }
  lpcStatus = lpc::Failed(*this);
  return -1;
}
