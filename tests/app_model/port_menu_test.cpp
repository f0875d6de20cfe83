// The Port and Bps menu models: item captions by probe result and language, which port stays
// chosen across an enumeration, and the rates restored from the settings.

#include "app/model/port_menu.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "tests/port_list/temp_tree.h"

namespace {

// Builds port lists by hand, turns them into menu models with BuildPortMenu, and compares
// captions, choices and rates with the expected structures. The probe is passed in as a function,
// so states such as a missing right can be played without hardware. An enumeration is followed by
// handing the name remembered from one model to the next build. One test goes through a temporary
// device tree and a pseudo-terminal instead, with the real listing and probing code.
SSerInfo Port(const std::string& name, const std::string& desc = "Serial Port") {
  return {name, desc + " (" + name + ")", desc, false, "/dev/" + name};
}

std::vector<SSerInfo> Ports(const std::vector<std::string>& names) {
  std::vector<SSerInfo> list;
  for (const auto& name : names) list.push_back(Port(name));
  return list;
}

TEST(PortMenu, CaptionCarriesNameStatusWordAndDescription) {
  struct Case {
    PortState state;
    int language;
    const char* caption;
  };
  // Language 1 gives the English word and 0 the Chinese one. With 5 or -1 the word is left out but
  // the colon stays, so the caption still reads as name, colon, description.
  const Case cases[] = {
      {PortState::InUse, 1, "ttyUSB0 : Used FTDI FT232R USB UART"},
      {PortState::Free, 1, "ttyUSB0 : Free FTDI FT232R USB UART"},
      {PortState::NoRights, 1, "ttyUSB0 : No Rights FTDI FT232R USB UART"},
      {PortState::InUse, 0, "ttyUSB0 : 占用 FTDI FT232R USB UART"},
      {PortState::Free, 0, "ttyUSB0 : 空闲 FTDI FT232R USB UART"},
      {PortState::NoRights, 0, "ttyUSB0 : 无权限 FTDI FT232R USB UART"},
      {PortState::InUse, 5, "ttyUSB0 : FTDI FT232R USB UART"},
      {PortState::NoRights, -1, "ttyUSB0 : FTDI FT232R USB UART"},
  };
  // Port adds "(ttyUSB0)" to the second field and keeps the bare description in the third. The
  // captions show no bracketed name, so they must be made from the bare one.
  const SSerInfo port = Port("ttyUSB0", "FTDI FT232R USB UART");
  for (const auto& c : cases) EXPECT_EQ(PortItemCaption(port, c.state, c.language), c.caption) << c.language;
}

TEST(PortMenu, EveryPortThatDoesNotOpenCountsAsUsedAndMissingRightsAreSaid) {
  const std::map<std::string, PortState> found{{"ttyACM0", PortState::Free},
                                               {"ttyS0", PortState::InUse},
                                               {"ttyS4", PortState::Absent},
                                               {"ttyS5", PortState::NoRights},
                                               {"ttyUSB0", PortState::Refused}};
  std::vector<std::string> probed;
  // The probe notes each call, and found.at throws for a name outside the map, so probing an
  // unexpected port fails the test.
  auto probe = [&](const SSerInfo& port) {
    probed.push_back(port.portName);
    return found.at(port.portName);
  };
  const auto model = BuildPortMenu(Ports({"ttyACM0", "ttyS0", "ttyS4", "ttyS5", "ttyUSB0"}), "", 1, probe);

  // Each port is probed once, in list order; a second probe of the same port would show up here as
  // a longer list.
  EXPECT_EQ(probed, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS4", "ttyS5", "ttyUSB0"}));
  // Only the free port has 0 in the third field. Absent and Refused get the same word as InUse,
  // while NoRights keeps its own word but is marked with 1 as well.
  const std::vector<TComPortList> expected{{"ttyACM0", "ttyACM0 : Free Serial Port", 0, 0},
                                           {"ttyS0", "ttyS0 : Used Serial Port", 1, 0},
                                           {"ttyS4", "ttyS4 : Used Serial Port", 1, 0},
                                           {"ttyS5", "ttyS5 : No Rights Serial Port", 1, 0},
                                           {"ttyUSB0", "ttyUSB0 : Used Serial Port", 1, 0}};
  EXPECT_EQ(model.ports, expected);
}

TEST(PortMenu, WithoutAProbeEveryPortIsFree) {
  // While a job runs or the engine holds its port nothing is opened.
  const auto model = BuildPortMenu(Ports({"ttyS0", "ttyUSB0"}), "", 0, PortProber{});
  const std::vector<TComPortList> expected{{"ttyS0", "ttyS0 : 空闲 Serial Port", 0, 0},
                                           {"ttyUSB0", "ttyUSB0 : 空闲 Serial Port", 0, 0}};
  EXPECT_EQ(model.ports, expected);
}

TEST(PortMenu, TheChosenPortStaysChosenWhereverItMoves) {
  struct Case {
    std::vector<std::string> before;
    int chosenBefore;
    std::vector<std::string> after;
    int chosenAfter; // -1: no port, and the caption and names stay as they were
  };
  const Case cases[] = {
      {{"ttyS0", "ttyUSB0"}, 1, {"ttyACM0", "ttyS0", "ttyUSB0"}, 2}, // moved down by a new port
      {{"ttyS0", "ttyUSB0"}, 1, {"ttyUSB0"}, 0},                      // moved up
      {{"ttyS0", "ttyUSB0"}, 1, {"ttyACM0", "ttyS0"}, 0},             // gone: the first port
      {{}, -1, {"ttyS0", "ttyUSB0"}, 0},                              // first enumeration
      {{"ttyS0"}, 5, {"ttyACM0", "ttyS0"}, 0},                        // an index out of range remembers nothing
      {{"ttyS0", "ttyUSB0"}, 0, {}, -1},                              // everything unplugged
      {{}, -1, {}, -1},
  };
  for (const auto& c : cases) {
    const auto old = BuildPortMenu(Ports(c.before), "", 1, PortProber{});
    // The choice travels by name, not by index: index 1 of the old list gives "ttyUSB0", which is
    // then found at index 2 of the new one. Index 5 of a one-port list gives no usable name, so
    // the first port is taken.
    const auto model = BuildPortMenu(Ports(c.after), RememberedPortName(old.ports, c.chosenBefore), 1, PortProber{});
    EXPECT_EQ(model.comPortIndex, c.chosenAfter);
    if (c.chosenAfter < 0) {
      EXPECT_FALSE(model.choice);
      EXPECT_TRUE(model.ports.empty());
      continue;
    }
    // The cast is valid because negative indexes have left the loop body above.
    const std::string& name = c.after[size_t(c.chosenAfter)];
    EXPECT_EQ(model.choice, (PortChoice{c.chosenAfter, name, "&Port:" + name}));
  }
}

TEST(PortMenu, ItemsAreNamedByTheirPositionAndOnlyThoseNamesAct) {
  EXPECT_EQ(PortItemName(0), "menuComPortList0");
  EXPECT_EQ(PortItemName(12), "menuComPortList12");
  // The test is a case-sensitive prefix with at least one character after it. That character need
  // not be a digit, so "menuComPortListX" passes while the bare prefix does not.
  const std::pair<const char*, bool> names[] = {
      {"menuComPortList0", true}, {"menuComPortList12", true}, {"menuComPortListX", true},
      {"menuComPortList", false}, {"menucomportlist0", false}, {"xmenuComPortList0", false},
      {"menuEnumPort", false},    {"", false},
  };
  for (const auto& [name, acts] : names) EXPECT_EQ(IsPortItemName(name), acts) << name;
}

TEST(PortMenu, ClickAndRestoreChooseByPosition) {
  const auto three = BuildPortMenu(Ports({"ttyS0", "ttyUSB0", "ttyUSB1"}), "", 1, PortProber{}).ports;
  const auto two = BuildPortMenu(Ports({"ttyS0", "ttyUSB0"}), "", 1, PortProber{}).ports;

  EXPECT_EQ(ChoosePort(three, 1), (PortChoice{1, "ttyUSB0", "&Port:ttyUSB0"}));
  // Three ports have the positions 0 to 2, so 3 is the first position refused.
  EXPECT_EQ(ChoosePort(three, 3), std::nullopt);
  EXPECT_EQ(ChoosePort(three, -1), std::nullopt);

  // Comm/Port: used only when 0 < value < number of ports; otherwise the enumeration's choice stays.
  EXPECT_EQ(RestorePort(three, 2), (PortChoice{2, "ttyUSB1", "&Port:ttyUSB1"}));
  // The same stored 2 that is accepted for three ports is refused for two, because 2 < 2 does not
  // hold.
  EXPECT_EQ(RestorePort(two, 2), std::nullopt);
  EXPECT_EQ(RestorePort(three, 1), (PortChoice{1, "ttyUSB0", "&Port:ttyUSB0"}));
  EXPECT_EQ(RestorePort(three, 0), std::nullopt);
  EXPECT_EQ(RestorePort(three, -1), std::nullopt);
  EXPECT_EQ(RestorePort({}, 1), std::nullopt);
}

TEST(BpsMenu, StoredPositionsRestoreTheirRateAndAnythingElseRestores115200) {
  // Position 14 is the first one past the table. The large and the very negative values show that
  // a stored number is range-checked before it is used as an index.
  const std::pair<long, uint32_t> cases[] = {
      {0, 460800}, {1, 256000}, {2, 230400}, {3, 128000}, {4, 115200},   {5, 76800},   {6, 57600},
      {7, 38400},  {8, 19200},  {9, 14400},  {10, 9600},  {11, 4800},    {12, 1200},   {13, 600},
      {14, 115200}, {-1, 115200}, {1000, 115200}, {-2147483648L, 115200},
  };
  for (const auto& [stored, rate] : cases) {
    const BpsChoice choice = RestoreBps(stored);
    // Recomputes the expected position: 0 to 13 stand for themselves and the rest fall back to 4,
    // the position of 115200.
    const int index = stored >= 0 && stored <= 13 ? int(stored) : 4;
    EXPECT_EQ(choice, (BpsChoice{index, std::to_string(rate), "&bps:" + std::to_string(rate), rate})) << stored;
    EXPECT_EQ(kBpsItems[size_t(index)].name, "menubps" + std::to_string(rate));
  }
}

TEST(BpsMenu, AClickChoosesTheItemAtItsPosition) {
  EXPECT_EQ(ChooseBps(7), (BpsChoice{7, "38400", "&bps:38400", 38400}));
  // A click outside the table chooses nothing, unlike RestoreBps, which falls back to position 4
  // for the same number.
  EXPECT_EQ(ChooseBps(14), std::nullopt);
  EXPECT_EQ(ChooseBps(-1), std::nullopt);
  const std::pair<const char*, bool> names[] = {
      {"menubps600", true}, {"menubps460800", true}, {"menubpsX", true}, {"menubps", false},
      {"menuBps", false},   {"xmenubps600", false},  {"", false},
  };
  for (const auto& [name, acts] : names) EXPECT_EQ(IsBpsItemName(name), acts) << name;
}

// The whole path on the machine: the list's device paths lead the probe to real ttys.
TEST(PortMenu, ProbesThePortsTheListFinds) {
  int master = -1, slave = -1;
  char ptyName[128] = {};
  ASSERT_EQ(openpty(&master, &slave, ptyName, nullptr, nullptr), 0);
  TempTree t;
  const std::string bus = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  t.File(bus + "/idVendor", "0403\n");
  t.File(bus + "/product", "FT232R USB UART\n");
  t.File(bus + "/1-1:1.0/ttyUSB0/tty/ttyUSB0/dev", "188:0\n");
  // Link targets are relative to the folder holding the link. Three steps up from tty/ttyUSB0 lead
  // to 1-1:1.0, and from there down to the port's own ttyUSB0 folder.
  t.Link(bus + "/1-1:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");
  t.Link("sys/class/tty/ttyUSB0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0");
  t.File("sys/devices/pnp0/00:05/tty/ttyS0/type", "4\n");
  t.Link("sys/devices/pnp0/00:05/tty/ttyS0/device", "../../../00:05");
  t.Link("sys/class/tty/ttyS0", "../../devices/pnp0/00:05/tty/ttyS0");
  // Opening the tree's dev/ttyUSB0 follows this link to the pseudo-terminal, so the probe meets a
  // real tty. The entry without a node is still listed but comes out as Used.
  t.Link("dev/ttyUSB0", ptyName); // ttyS0 has no device node

  std::vector<SSerInfo> list;
  ListSerialPorts(list, {t.root() / "sys", t.root() / "dev"});
  auto probe = [](const SSerInfo& port) { return ProbePort(port.devicePath); };

  auto model = BuildPortMenu(list, "ttyUSB0", 1, probe);
  ASSERT_EQ(model.ports.size(), 2u);
  EXPECT_EQ(model.ports[0].caption, "ttyS0 : Used Serial Port");
  EXPECT_EQ(model.ports[1].caption, "ttyUSB0 : Free FT232R USB UART");
  EXPECT_EQ(model.comPortIndex, 1);

  // A flock lock belongs to one open file description, so it conflicts with a separate open of the
  // same tty even within this process.
  ASSERT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0); // another program takes the port
  // The list is reused unchanged; the new caption comes from probing again during the build.
  model = BuildPortMenu(list, "ttyUSB0", 1, probe);
  EXPECT_EQ(model.ports[1].caption, "ttyUSB0 : Used FT232R USB UART");
  EXPECT_EQ(model.ports[1].used, 1);
  // The lock ends with this descriptor, so it has to stay open until the second model has been
  // checked.
  close(slave);
  close(master);
}

} // namespace

// In a menu caption a single ampersand marks the shortcut letter. The one before "Port" keeps that
// role, and one inside the name is doubled so that it is shown as a character.
TEST(PortMenuCaption, DoublesAnAmpersandOfTheName) {
  EXPECT_EQ(PortMenuCaption("ttyUSB0"), "&Port:ttyUSB0");
  EXPECT_EQ(PortMenuCaption("tty&x"), "&Port:tty&&x");
}
