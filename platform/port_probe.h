#pragma once
// Tells whether a serial port could be opened now, for the captions of the Port menu. The probe has
// its own descriptor: it never touches the engine's port, its port name or its settings.

#include <string>

enum class PortState {
  Free,     // a tty that nobody holds: the port layer's exclusive open would succeed
  InUse,    // another program (or our own engine) holds its lock or its exclusive mode
  Absent,   // no device at the path, a device without hardware behind it, or not a tty at all
  NoRights, // there, but the user may not open it (EACCES, EPERM): not in the group that owns it
  Refused,  // there, but the open failed for another reason
};

// Opens devicePath without waiting for carrier and without becoming its controlling terminal,
// tries the lock that the port layer takes for its exclusive open, and closes it again. The line
// settings are left as they were. Opening a tty raises DTR and RTS; a free port is closed with
// both cleared.
PortState ProbePort(const std::string& devicePath);
