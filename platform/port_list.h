#pragma once
// The serial ports of the machine, read from sysfs. The Port menu built from them is modelled in
// app/model/port_menu.h.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// One serial port.
struct SSerInfo {
  std::string portName;     // the kernel's name ("ttyUSB0"); the port layer opens "/dev/" + portName
  std::string friendlyName; // name to show: "FT232R USB UART (ttyUSB0)"
  std::string portDesc;     // device description: "FTDI FT232R USB UART", "Serial Port"
  bool usbPort = false;     // the port sits on a USB device; nothing reads it
  std::string devicePath;   // the device node the probe opens: the device root + "/" + portName
  bool operator==(const SSerInfo&) const = default;
};

// Where the lists are read from; tests point both at a tree of their own.
struct PortListRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
  // Device paths that sysfs does not list (a pseudo-terminal of socat, a link to one), separated by
  // ':', as the environment variable QUIMBO_PORTS names them.
  std::string namedPorts;
};

// The kernel's tty list could not be read at all (sysfs missing or unreadable).
class PortListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Empties list and fills it with every tty that has a device behind it (sysfs class/tty/*/device),
// leaving out UART slots without a UART (sysfs "type" 0, the phantom ttyS ports) and the virtual
// consoles and pseudo-terminals. The order is the natural order of the names (ttyS2 before
// ttyS10). USB ports are described by their device's manufacturer and product strings. Then come
// the ports of roots.namedPorts (see AddNamedPorts). Throws PortListError when the tty list cannot
// be read; a single entry that cannot be read is skipped.
void ListSerialPorts(std::vector<SSerInfo>& list, const PortListRoots& roots = {});

// Appends, in their order, the absolute paths of namedPorts (separated by ':') that are character
// devices or links to one, and that the port layer may open (a device under /dev). Such a port is
// named by the device the path leads to ("/dev/pts/3") and described by the path as it was named
// ("/tmp/ttyV0"), or as "Serial Port" when it names the device itself. A path that leads to a port
// the list holds already, and anything else, is passed over.
void AddNamedPorts(std::vector<SSerInfo>& list, const std::string& namedPorts);

// The pass that completes the names to show: an empty friendly name becomes the port name; an
// empty description becomes the friendly name without a trailing parenthesised group
// ("Communications Port (COM1)" gives "Communications Port ", with the blank).
void FillInPortNames(std::vector<SSerInfo>& list);

// Names with their digit runs compared as numbers: "ttyS2" < "ttyS10", "ttyACM0" < "ttyS0".
bool NaturalLess(const std::string& a, const std::string& b);
