#include "platform/port_list.h"

#include "platform/serial_port_posix.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr size_t kLongestAttribute = 4096; // sysfs hands out at most a page

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A sysfs attribute as one line of text: the trailing newline goes, and control characters (a USB
// string descriptor may hold any) become blanks so that they cannot break a menu caption.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kLongestAttribute, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(size_t(in.gcount()));
  for (char& c : text)
    if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Whether path lies inside root (both canonical); keeps the walk in the tree we were given.
bool IsInside(const fs::path& path, const fs::path& root) {
  auto [rootEnd, pathEnd] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return rootEnd == root.end();
}

// The USB device a tty belongs to: the nearest directory at or above its device that carries the
// USB device attributes. A usb-serial port (ttyUSB) hangs below the interface, a CDC ACM port
// (ttyACM) is the interface itself; both have the USB device as an ancestor.
std::optional<fs::path> UsbDeviceOf(const fs::path& deviceLink, const fs::path& sysfsRoot) {
  std::error_code ec;
  fs::path root = fs::canonical(sysfsRoot, ec);
  if (ec) return std::nullopt;
  fs::path dir = fs::canonical(deviceLink, ec);
  if (ec) return std::nullopt;
  while (IsInside(dir, root) && dir != root) {
    if (fs::is_regular_file(dir / "idVendor", ec)) return dir;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

std::string JoinWords(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + " " + second;
}

// Reads one entry of class/tty; nothing for a tty that is no serial port.
std::optional<SSerInfo> ReadTty(const fs::path& entry, const PortListRoots& roots) {
  SSerInfo port;
  port.portName = entry.filename().string();
  // The kernel writes '/' in a device name as '!' in sysfs (a node in a subfolder of /dev); no
  // serial driver in use names its ports so, and the port layer opens bare names only.
  if (port.portName.empty() || port.portName.find('!') != std::string::npos) return std::nullopt;

  std::error_code ec;
  const fs::path deviceLink = entry / "device";
  // Virtual consoles, pseudo-terminals and the like have no device.
  if (!fs::exists(deviceLink, ec)) return std::nullopt;
  // A serial-core slot reports the UART it found; 0 means none (ttyS1..ttyS3 on most PCs).
  if (auto type = ReadAttribute(entry / "type"); type && *type == "0") return std::nullopt;

  std::string description;
  if (auto usb = UsbDeviceOf(deviceLink, roots.sysfs)) {
    port.usbPort = true;
    description = JoinWords(ReadAttribute(*usb / "manufacturer").value_or(""),
                            ReadAttribute(*usb / "product").value_or(""));
    if (description.empty()) description = "USB Serial Port";
  } else {
    description = "Serial Port";
  }
  port.portDesc = description;
  port.friendlyName = description + " (" + port.portName + ")";
  port.devicePath = (roots.dev / port.portName).string();
  return port;
}

} // namespace

void ListSerialPorts(std::vector<SSerInfo>& list, const PortListRoots& roots) {
  list.clear();
  const fs::path ttyDir = roots.sysfs / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(ttyDir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (auto port = ReadTty(it->path(), roots)) list.push_back(std::move(*port));
  if (ec) throw PortListError("Could not read the serial ports from " + ttyDir.string() + ": " + ec.message());

  std::sort(list.begin(), list.end(),
            [](const SSerInfo& a, const SSerInfo& b) { return NaturalLess(a.portName, b.portName); });
  AddNamedPorts(list, roots.namedPorts);
  FillInPortNames(list);
}

void AddNamedPorts(std::vector<SSerInfo>& list, const std::string& namedPorts) {
  size_t start = 0;
  while (start <= namedPorts.size()) {
    const size_t end = std::min(namedPorts.find(':', start), namedPorts.size());
    const std::string named = namedPorts.substr(start, end - start);
    start = end + 1;
    if (named.empty() || named.front() != '/' || named.find('\0') != std::string::npos) continue;
    struct stat st {};
    if (::stat(named.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    std::error_code ec;
    const std::string device = fs::canonical(named, ec).string();
    if (ec || !SerialDevicePath(device)) continue;
    const bool listed = std::any_of(list.begin(), list.end(), [&](const SSerInfo& port) {
      std::error_code ignored;
      return port.devicePath == device || fs::weakly_canonical(port.devicePath, ignored) == device;
    });
    if (listed) continue;
    SSerInfo port;
    port.portName = device;
    port.portDesc = named == device ? "Serial Port" : named;
    port.friendlyName = port.portDesc + " (" + device + ")";
    port.devicePath = device;
    list.push_back(std::move(port));
  }
}

void FillInPortNames(std::vector<SSerInfo>& list) {
  for (SSerInfo& port : list) {
    if (port.friendlyName.empty()) port.friendlyName = port.portName;
    if (!port.portDesc.empty()) continue;
    port.portDesc = port.friendlyName;
    // Only a group that closes the text is the port group: "Port (COM1) (ext)" stays whole.
    const size_t open = port.portDesc.find(" (");
    if (open != std::string::npos && port.portDesc.find(')') == port.portDesc.size() - 1)
      port.portDesc.resize(open + 1); // keeps the blank before the group
  }
}

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!IsDigit(a[i]) || !IsDigit(b[j])) {
      if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
      ++i, ++j;
      continue;
    }
    size_t endA = i, endB = j;
    while (endA < a.size() && IsDigit(a[endA])) ++endA;
    while (endB < b.size() && IsDigit(b[endB])) ++endB;
    size_t startA = i, startB = j; // significant digits only
    while (startA + 1 < endA && a[startA] == '0') ++startA;
    while (startB + 1 < endB && b[startB] == '0') ++startB;
    if (endA - startA != endB - startB) return endA - startA < endB - startB;
    if (int c = a.compare(startA, endA - startA, b, startB, endB - startB); c != 0) return c < 0;
    // Same number: the shorter spelling ("1" before "01") keeps the order strict.
    if (endA - i != endB - j) return endA - i < endB - j;
    i = endA, j = endB;
  }
  return a.size() - i < b.size() - j;
}
