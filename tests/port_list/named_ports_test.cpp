// The ports named in QUIMBO_PORTS: pseudo-terminals and links to them join the list after the ports
// sysfs knows; what is no character device under /dev, or is listed already, is passed over.

#include "platform/port_list.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/port_list/temp_tree.h"

namespace {

struct Pty {
  Pty() {
    char name[128] = {};
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  int master = -1, slave = -1;
  std::string path;
};

TEST(NamedPorts, DevicesAndLinksToThemJoinTheListInTheirOrder) {
  Pty first, second;
  TempTree t;
  t.Link("ttyV0", second.path); // a link as socat's link= makes it
  t.File("plain", "not a device");
  t.Link("toPlain", t.root() / "plain");
  t.Link("dangling", t.root() / "missing");
  const std::string link = (t.root() / "ttyV0").string();
  // A character device outside /dev is not opened by the port layer (without the rights to make
  // one the path is simply missing).
  (void)::mknod((t.root() / "null").c_str(), S_IFCHR | 0600, makedev(1, 3));

  std::vector<SSerInfo> list{{"ttyS0", "Serial Port (ttyS0)", "Serial Port", false, "/dev/ttyS0"}};
  const std::string named = "::" + link + ":" + first.path + ":relative/ttyV0:" + (t.root() / "plain").string() + ":" +
                            (t.root() / "toPlain").string() + ":" + (t.root() / "dangling").string() + ":" +
                            t.root().string() + ":" + (t.root() / "null").string() + ":" + first.path + ":" + link + ":";
  AddNamedPorts(list, named);

  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].portName, "ttyS0");
  EXPECT_EQ(list[1], (SSerInfo{second.path, link + " (" + second.path + ")", link, false, second.path}));
  EXPECT_EQ(list[2], (SSerInfo{first.path, "Serial Port (" + first.path + ")", "Serial Port", false, first.path}));
}

TEST(NamedPorts, APortSysfsListsAlreadyIsNotListedTwice) {
  Pty pty;
  TempTree t;
  t.Link("dev/ttyUSB0", pty.path); // the listed port's device node leads to the same device
  std::vector<SSerInfo> list{{"ttyUSB0", "", "", true, (t.root() / "dev/ttyUSB0").string()}};
  AddNamedPorts(list, pty.path);
  EXPECT_EQ(list.size(), 1u);
}

TEST(NamedPorts, ComeAfterTheSysfsPortsOfTheList) {
  Pty pty;
  TempTree t;
  t.Folder("sys/class/tty");
  std::vector<SSerInfo> list;
  ListSerialPorts(list, {t.root() / "sys", t.root() / "dev", pty.path});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].portName, pty.path);
  EXPECT_EQ(list[0].portDesc, "Serial Port");
}

} // namespace
