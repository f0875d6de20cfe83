#pragma once
// The models of the Port and Bps menus: the port items built from the port list and the probe, the
// chosen port and rate, and what is restored from the settings file. No Qt: the window only maps
// these models onto its menu items.

#include "platform/port_list.h"
#include "platform/port_probe.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// ---- Port menu ---------------------------------------------------------------------------------

// One item of the Port menu.
struct TComPortList {
  std::string name;    // SSerInfo::portName
  std::string caption; // see PortItemCaption
  uint8_t used = 0;    // 1 when the probe could not open the port
  uint8_t spare = 0;   // always 0
  bool operator==(const TComPortList&) const = default;
};

// What the window takes over when a port becomes the chosen one: comPortIndex, comPortName (also
// the engine's port name) and the Port menu's caption.
struct PortChoice {
  int comPortIndex = -1;
  std::string comPortName;
  std::string menuCaption; // "&Port:" + name
  bool operator==(const PortChoice&) const = default;
};

// The Port menu after an enumeration. The window removes its old items, makes one radio item per
// entry of ports (named PortItemName(i), at position i) and, when choice is set, checks item
// choice->comPortIndex and takes over the choice. Without choice (no port at all) comPortIndex is
// -1 while the menu's caption, comPortName and the engine's port name keep what they had.
struct PortMenuModel {
  std::vector<TComPortList> ports;
  int comPortIndex = -1;
  std::optional<PortChoice> choice;
};

// Says what a probe of the entry finds; ProbePort(entry.devicePath) on the machine.
using PortProber = std::function<PortState(const SSerInfo&)>;

// "空闲 " / "Free " for a free port, "无权限 " / "No Rights " for a port the user may not open, and
// "占用 " / "Used " for any other that does not open, for language 0 / 1; nothing for other languages.
std::string PortStatusWord(PortState state, int language);
// The item's caption: port name, " : ", the status word and the description.
std::string PortItemCaption(const SSerInfo& port, PortState state, int language);
// "&Port:" and the name, a '&' of the name doubled: Alt+P opens the menu.
std::string PortMenuCaption(const std::string& portName);

// The chosen port's name before a new enumeration: entry comPortIndex of ports, or empty.
std::string RememberedPortName(const std::vector<TComPortList>& ports, int comPortIndex);

// Builds the Port menu from a fresh list. probe is called once per entry, in order; pass an empty
// one while a job runs or the engine holds its port: then nothing is opened and every port counts
// as free. A port the probe cannot open, for whatever reason, counts as used; its caption says
// whether it is the user's rights that are missing. The chosen port is
// the first entry named rememberedName, else the first entry.
PortMenuModel BuildPortMenu(const std::vector<SSerInfo>& list, const std::string& rememberedName,
                            int language, const PortProber& probe);

// "menuComPortList" + index: the object name of the port item at that position.
std::string PortItemName(size_t index);
// The port items' click handler acts only for these names: longer than 15 characters and
// beginning with "menuComPortList".
bool IsPortItemName(const std::string& objectName);

// A click on the port item at position; nothing when there is no such entry.
std::optional<PortChoice> ChoosePort(const std::vector<TComPortList>& ports, int position);
// The stored Comm/Port at start-up, after the enumeration: a choice only when 0 < stored < the
// number of ports (0 is what the enumeration chose already). The port is restored by position.
std::optional<PortChoice> RestorePort(const std::vector<TComPortList>& ports, long stored);

// ---- Bps menu ----------------------------------------------------------------------------------

struct BpsItem {
  const char* name; // object name of the menu item
  uint32_t rate;    // its caption is the rate in decimal
};

// The items of the Bps menu in their order (radio group 100); the .ui layout checks the first.
inline constexpr std::array<BpsItem, 14> kBpsItems{{
    {"menubps460800", 460800}, {"menubps256000", 256000}, {"menubps230400", 230400},
    {"menubps128000", 128000}, {"menubps115200", 115200}, {"menubps76800", 76800},
    {"menubps57600", 57600},   {"menubps38400", 38400},   {"menubps19200", 19200},
    {"menubps14400", 14400},   {"menubps9600", 9600},     {"menubps4800", 4800},
    {"menubps1200", 1200},     {"menubps600", 600},
}};

// The position used when no valid one is stored: 115200.
inline constexpr int kDefaultBpsIndex = 4;

// A checked rate item: bpsIndex, bpsText (its caption) and the Bps menu's caption.
struct BpsChoice {
  int bpsIndex = kDefaultBpsIndex;
  std::string bpsText;
  std::string menuCaption; // "&bps:" + bpsText
  uint32_t rate = 0;       // the decimal value of bpsText
  bool operator==(const BpsChoice&) const = default;
};

std::string BpsMenuCaption(const std::string& bpsText);
// The rate items' click handler acts only for these names: longer than 7 characters and
// beginning with "menubps".
bool IsBpsItemName(const std::string& objectName);

// A click on the rate item at position; nothing when there is no such item. The click also sets
// the engine's LPC start rate to rate.
std::optional<BpsChoice> ChooseBps(int position);
// The stored Comm/PortBps at start-up: positions 0 to 13 are used as they are, anything else
// selects 115200 in full. The LPC start rate comes from its own key and is not touched here.
BpsChoice RestoreBps(long stored);
