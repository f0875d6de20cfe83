#include "platform/port_list.h"

#include <algorithm>
#include <fstream>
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
  FillInPortNames(list);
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

// ---- Port menu ---------------------------------------------------------------------------------

std::string PortStatusWord(bool used, int language) {
  if (language == 0) return used ? "占用 " : "空闲 ";
  if (language == 1) return used ? "Used " : "Free ";
  return {};
}

std::string PortItemCaption(const SSerInfo& port, bool used, int language) {
  return port.portName + " : " + PortStatusWord(used, language) + port.portDesc;
}

std::string PortMenuCaption(const std::string& portName) {
  // A '&' of the name is doubled: in a menu caption a single one marks the accelerator.
  std::string caption = "&Port:";
  for (char c : portName) caption += c == '&' ? std::string("&&") : std::string(1, c);
  return caption;
}

std::string RememberedPortName(const std::vector<TComPortList>& ports, int comPortIndex) {
  if (comPortIndex < 0 || size_t(comPortIndex) >= ports.size()) return {};
  return ports[size_t(comPortIndex)].name;
}

PortMenuModel BuildPortMenu(const std::vector<SSerInfo>& list, const std::string& rememberedName,
                            int language, const PortProber& probe) {
  PortMenuModel model;
  model.ports.reserve(list.size());
  for (const SSerInfo& port : list) {
    const bool used = probe && probe(port) != PortState::Free;
    model.ports.push_back({port.portName, PortItemCaption(port, used, language), uint8_t(used ? 1 : 0), 0});
  }
  if (model.ports.empty()) return model;

  auto remembered = std::find_if(model.ports.begin(), model.ports.end(),
                                 [&](const TComPortList& p) { return p.name == rememberedName; });
  model.comPortIndex = remembered == model.ports.end() ? 0 : int(remembered - model.ports.begin());
  model.choice = ChoosePort(model.ports, model.comPortIndex);
  return model;
}

std::string PortItemName(size_t index) { return "menuComPortList" + std::to_string(index); }

bool IsPortItemName(const std::string& objectName) {
  static const std::string prefix = "menuComPortList";
  return objectName.size() > prefix.size() && objectName.starts_with(prefix);
}

std::optional<PortChoice> ChoosePort(const std::vector<TComPortList>& ports, int position) {
  if (position < 0 || size_t(position) >= ports.size()) return std::nullopt;
  const std::string& name = ports[size_t(position)].name;
  return PortChoice{position, name, PortMenuCaption(name)};
}

std::optional<PortChoice> RestorePort(const std::vector<TComPortList>& ports, long stored) {
  if (stored <= 0 || size_t(stored) >= ports.size()) return std::nullopt;
  return ChoosePort(ports, int(stored));
}

// ---- Bps menu ----------------------------------------------------------------------------------

std::string BpsMenuCaption(const std::string& bpsText) { return "&bps:" + bpsText; }

bool IsBpsItemName(const std::string& objectName) {
  static const std::string prefix = "menubps";
  return objectName.size() > prefix.size() && objectName.starts_with(prefix);
}

std::optional<BpsChoice> ChooseBps(int position) {
  if (position < 0 || size_t(position) >= kBpsItems.size()) return std::nullopt;
  const uint32_t rate = kBpsItems[size_t(position)].rate;
  const std::string text = std::to_string(rate);
  return BpsChoice{position, text, BpsMenuCaption(text), rate};
}

BpsChoice RestoreBps(long stored) {
  const bool valid = stored >= 0 && size_t(stored) < kBpsItems.size();
  return *ChooseBps(valid ? int(stored) : kDefaultBpsIndex);
}
