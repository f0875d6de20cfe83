#pragma once
// The thirteen ways the target's reset and boot-select pins can be wired to DTR and RTS. "High" is
// the set state of a line (+3 to +12 V), "low" the cleared state.

#include "engine/port_link.h"

#include <cstdint>

enum class ModemLine { None, Dtr, Rts };

struct ResetWiring {
  ModemLine reset;     // the line that holds the target in reset
  bool resetHigh;      // the level that holds it in reset
  ModemLine boot;      // the boot-select line, None when not wired
  bool bootHigh;       // the level that selects the boot loader
};

// Indexed by the item of the wiring combo box; item 0 means that nothing is wired.
inline constexpr ResetWiring kResetWirings[13] = {
    {ModemLine::None, false, ModemLine::None, false},
    {ModemLine::Dtr, false, ModemLine::None, false},
    {ModemLine::Dtr, false, ModemLine::Rts, false},
    {ModemLine::Dtr, false, ModemLine::Rts, true},
    {ModemLine::Dtr, true, ModemLine::None, false},
    {ModemLine::Dtr, true, ModemLine::Rts, false},
    {ModemLine::Dtr, true, ModemLine::Rts, true},
    {ModemLine::Rts, false, ModemLine::None, false},
    {ModemLine::Rts, false, ModemLine::Dtr, false},
    {ModemLine::Rts, false, ModemLine::Dtr, true},
    {ModemLine::Rts, true, ModemLine::None, false},
    {ModemLine::Rts, true, ModemLine::Dtr, false},
    {ModemLine::Rts, true, ModemLine::Dtr, true},
};

// The four line functions. An RTS change drives DTR again to the level last set here (the port
// link's dtrLevel). PortFailed when the port refused a line change.
PortResult ClearDTR(PortLink& port);
PortResult SetDTR(PortLink& port);
PortResult ClearRTS(PortLink& port);
PortResult SetRTS(PortLink& port);

// Leaves a running target running and ready to start its application at its next reset: the reset
// line at its release level, the boot-select line at the application's level, for the wiring of
// item wiringIndex; no log lines. PortFailed when the port refused a line change.
PortResult ReleaseToApplication(PortLink& port, int wiringIndex);
