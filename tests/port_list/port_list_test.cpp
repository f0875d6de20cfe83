// The port list read from a sysfs tree laid out as the kernel lays it out for USB serial adapters,
// CDC ACM devices, serial-core UARTs and virtual terminals.

#include "platform/port_list.h"

#include <gtest/gtest.h>

#include "tests/port_list/temp_tree.h"

namespace {

const std::string kUsbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

// Registers a tty in class/tty the way the kernel does: a link to the tty's folder below its
// device, whose "device" link points back up at that device.
void AddTty(const TempTree& t, const std::string& deviceDir, const std::string& name, const std::string& type = "") {
  const std::string ttyDir = deviceDir + "/tty/" + name;
  t.File(ttyDir + "/dev", "4:64\n");
  t.Link(ttyDir + "/device", "../../../" + std::filesystem::path(deviceDir).filename().string());
  if (!type.empty()) t.File(ttyDir + "/type", type + "\n");
  t.Link("sys/class/tty/" + name, "../../" + ttyDir.substr(4)); // relative to sys/class/tty
}

class FakeSysfs : public testing::Test {
protected:
  void SetUp() override {
    // The root hub is a USB device too; the adapter's own strings must win over it.
    t.File(kUsbBus + "/idVendor", "1d6b\n");
    t.File(kUsbBus + "/product", "xHCI Host Controller\n");

    // FTDI adapter: usb-serial puts a port device (ttyUSB0) below the interface 1-1:1.0.
    t.File(kUsbBus + "/1-1/idVendor", "0403\n");
    t.File(kUsbBus + "/1-1/manufacturer", "FTDI\n");
    t.File(kUsbBus + "/1-1/product", "FT232R USB UART\n");
    t.File(kUsbBus + "/1-1/1-1:1.0/bInterfaceNumber", "00\n");
    t.Folder(kUsbBus + "/1-1/1-1:1.0/ttyUSB0");
    AddTty(t, kUsbBus + "/1-1/1-1:1.0/ttyUSB0", "ttyUSB0");

    // A cheap adapter without string descriptors.
    t.File(kUsbBus + "/1-3/idVendor", "1a86\n");
    t.Folder(kUsbBus + "/1-3/1-3:1.0/ttyUSB1");
    AddTty(t, kUsbBus + "/1-3/1-3:1.0/ttyUSB1", "ttyUSB1");

    // CDC ACM: the interface itself is the tty's device.
    t.File(kUsbBus + "/1-2/idVendor", "0483\n");
    t.File(kUsbBus + "/1-2/manufacturer", "STMicroelectronics\n");
    t.File(kUsbBus + "/1-2/product", "STM32 Virtual ComPort\n");
    t.File(kUsbBus + "/1-2/1-2:1.0/bInterfaceNumber", "00\n");
    AddTty(t, kUsbBus + "/1-2/1-2:1.0", "ttyACM0");

    // The mainboard UART (16550A is type 4) and the three slots the 8250 driver reserves empty.
    t.Folder("sys/devices/pnp0/00:05");
    AddTty(t, "sys/devices/pnp0/00:05", "ttyS0", "4");
    t.Folder("sys/devices/platform/serial8250");
    for (const char* name : {"ttyS1", "ttyS2", "ttyS3"}) AddTty(t, "sys/devices/platform/serial8250", name, "0");

    // A PCI card: a PCI device has "vendor", not the USB "idVendor".
    t.File("sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/vendor", "0x13a8\n");
    AddTty(t, "sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0", "ttyS10", "4");
    AddTty(t, "sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0", "ttyS4", "4");

    // Virtual terminals have no device link.
    for (const char* name : {"tty0", "console", "ptmx"}) {
      t.File(std::string("sys/devices/virtual/tty/") + name + "/dev", "4:0\n");
      t.Link(std::string("sys/class/tty/") + name, std::string("../../devices/virtual/tty/") + name);
    }
  }

  PortListRoots Roots() const { return {t.root() / "sys", t.root() / "dev"}; }
  std::string Dev(const std::string& name) const { return (t.root() / "dev" / name).string(); }

  TempTree t;
};

TEST_F(FakeSysfs, ListsTheHardwarePortsInNaturalOrderWithTheirUsbStrings) {
  std::vector<SSerInfo> list{{"stale", "", "", false, ""}};
  ListSerialPorts(list, Roots());

  const std::vector<SSerInfo> expected{
      {"ttyACM0", "STMicroelectronics STM32 Virtual ComPort (ttyACM0)", "STMicroelectronics STM32 Virtual ComPort",
       true, Dev("ttyACM0")},
      {"ttyS0", "Serial Port (ttyS0)", "Serial Port", false, Dev("ttyS0")},
      {"ttyS4", "Serial Port (ttyS4)", "Serial Port", false, Dev("ttyS4")},
      {"ttyS10", "Serial Port (ttyS10)", "Serial Port", false, Dev("ttyS10")},
      {"ttyUSB0", "FTDI FT232R USB UART (ttyUSB0)", "FTDI FT232R USB UART", true, Dev("ttyUSB0")},
      {"ttyUSB1", "USB Serial Port (ttyUSB1)", "USB Serial Port", true, Dev("ttyUSB1")},
  };
  EXPECT_EQ(list, expected);
}

TEST_F(FakeSysfs, KeepsAUartWhoseTypeCannotBeReadAndDropsADanglingDevice) {
  t.Folder("sys/devices/pnp0/00:06");
  AddTty(t, "sys/devices/pnp0/00:06", "ttyS5"); // no type attribute: nothing says it is empty
  t.Folder("sys/devices/pnp0/00:07/tty/ttyS6");
  t.Link("sys/devices/pnp0/00:07/tty/ttyS6/device", "../../../gone"); // device removed under us
  t.Link("sys/class/tty/ttyS6", "../../devices/pnp0/00:07/tty/ttyS6");

  std::vector<SSerInfo> list;
  ListSerialPorts(list, Roots());
  std::vector<std::string> names;
  for (const auto& port : list) names.push_back(port.portName);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS4", "ttyS5", "ttyS10", "ttyUSB0", "ttyUSB1"}));
}

TEST_F(FakeSysfs, ControlCharactersInUsbStringsBecomeBlanks) {
  t.File(kUsbBus + "/1-1/product", "FT232R\tUART\r\n");
  std::vector<SSerInfo> list;
  ListSerialPorts(list, Roots());
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[4].portDesc, "FTDI FT232R UART");
}

TEST(PortList, AMissingTtyClassIsAnErrorAndLeavesTheListEmpty) {
  TempTree t;
  t.Folder("sys/class");
  std::vector<SSerInfo> list{{"ttyS0", "", "", false, ""}};
  EXPECT_THROW(ListSerialPorts(list, {t.root() / "sys", t.root() / "dev"}), PortListError);
  EXPECT_TRUE(list.empty());
}

TEST(PortList, AnEmptyTtyClassIsAnEmptyList) {
  TempTree t;
  t.Folder("sys/class/tty");
  std::vector<SSerInfo> list{{"ttyS0", "", "", false, ""}};
  ListSerialPorts(list, {t.root() / "sys", t.root() / "dev"});
  EXPECT_TRUE(list.empty());
}

TEST(PortList, FillInCompletesMissingNames) {
  struct Case {
    SSerInfo in;
    std::string friendlyName, portDesc;
  };
  const Case cases[] = {
      {{"COM1", "Communications Port (COM1)", "", false, ""}, "Communications Port (COM1)", "Communications Port "},
      {{"COM1", "Port (COM1) (ext)", "", false, ""}, "Port (COM1) (ext)", "Port (COM1) (ext)"},
      {{"COM3", "", "", false, ""}, "COM3", "COM3"},
      {{"COM4", "USB Serial Port (COM4)", "FTDI", false, ""}, "USB Serial Port (COM4)", "FTDI"},
      {{"COM5", "", "Given", false, ""}, "COM5", "Given"},
      {{"ttyS0", "Serial (ttyS0", "", false, ""}, "Serial (ttyS0", "Serial (ttyS0"},
      {{"ttyS0", "Serial) (ttyS0)", "", false, ""}, "Serial) (ttyS0)", "Serial) (ttyS0)"},
  };
  for (const auto& c : cases) {
    std::vector<SSerInfo> list{c.in};
    FillInPortNames(list);
    EXPECT_EQ(list[0].friendlyName, c.friendlyName) << c.in.friendlyName;
    EXPECT_EQ(list[0].portDesc, c.portDesc) << c.in.friendlyName;
  }
}

TEST(PortList, NaturalOrderComparesDigitRunsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
  }; // a sorts strictly before b
  const Case cases[] = {
      {"ttyS2", "ttyS10"}, {"ttyS9", "ttyS10"},   {"ttyACM0", "ttyS0"}, {"ttyS0", "ttyUSB0"},
      {"ttyS", "ttyS0"},   {"ttyS1", "ttyS01"},   {"ttyS01", "ttyS2"},  {"ttyUSB1", "ttyUSB1a"},
      {"", "a"},           {"ttyS99", "ttyS100"}, {"a0b9", "a0b10"},    {"ttyS18446744073709551616", "ttyS18446744073709551617"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(NaturalLess(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(NaturalLess(c.b, c.a)) << c.b << " < " << c.a;
  }
  EXPECT_FALSE(NaturalLess("ttyS10", "ttyS10"));
}

} // namespace
