// The mission table: which handler each mission text runs, in the order the texts are compared.
//
// A new protocol client (say engine/ramisp/) gets its folder with its client class holding its own
// state, a member of rscom next to stm32 and lpc, a <protocol>_missions.cpp with its handlers (on
// the pattern of engine/stm32/stm32_missions.cpp), their declarations in engine/missions.h, and its
// rows here. Nothing else in the worker changes.

#include "engine/missions.h"

#include "engine/rscom.h"

#include <array>

namespace missions {

namespace {

const std::array<Mission, 11> kMissionTable = {{
    {kLpcConnect, RunLpcConnect},
    {kLpcErase, RunLpcErase},
    {kLpcDownload, RunLpcDownload},
    {kLpcTestRamHelper, RunLpcTestRamHelper},
    {kStmReadInfo, RunStmReadInfo},
    {kStmErase, RunStmErase},
    {kStmProgram, RunStmProgram},
    {kStmGo, RunStmGo},
    {kStmBurnIap, RunStmBurnIap},
    {kIapConnect, RunIapConnect},
    {kIapDownload, RunIapDownload},
}};

} // namespace

void (*HandlerOf(const std::string& missionText))(rscom&) {
  for (const Mission& m : kMissionTable)
    if (m.text == missionText) return m.run;
  return nullptr;
}

} // namespace missions
