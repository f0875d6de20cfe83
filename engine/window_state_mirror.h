#pragma once
// The window state that the worker reads, kept as plain atomics: the user-interface thread writes
// them from its controls' signals, the worker reads them whenever a step asks. The two password
// texts are not mirrored; whoever owns them says how they are read.

#include "engine/engine_interfaces.h"

#include <atomic>

class WindowStateMirror : public WindowState {
public:
  int Language() const override { return language; }
  int RtsDtrUsage() const override { return rtsDtrUsage; }
  int LpcEraseAllBlock() const override { return lpcEraseAllBlock; }
  int Lpc1FC() const override { return lpc1FC; }
  bool Verify() const override { return verify; }
  bool StmWriteOption() const override { return stmWriteOption; }
  bool StmExecAfterFlash() const override { return stmExecAfterFlash; }
  bool UseRamIsp() const override { return useRamIsp; }
  bool UseCompanion() const override { return useCompanion; }

  std::atomic<int> language{1}, rtsDtrUsage{6}, lpcEraseAllBlock{0}, lpc1FC{0};
  std::atomic<bool> verify{true}, stmWriteOption{false}, stmExecAfterFlash{false}, useRamIsp{false},
      useCompanion{false};
};
