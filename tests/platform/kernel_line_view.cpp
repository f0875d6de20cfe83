// Kept apart from the fixture: the kernel's termios2 header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "tests/platform/pty_fixture.h"

KernelLineView ReadKernelLineView(int masterFd) {
  KernelLineView v;
  termios2 t{};
  // A failed ioctl leaves ok false and the other fields at their defaults, so callers must test ok
  // first.
  if (ioctl(masterFd, TCGETS2, &t) != 0) return v;
  v.ok = true;
  v.settings.baudRate = t.c_ospeed;
  const tcflag_t size = t.c_cflag & CSIZE;
  // CSIZE is a field of several bits, so its value is compared rather than tested as a flag; what
  // remains is CS8.
  v.settings.dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  // PARODD has meaning only while PARENB is set.
  v.settings.parity = !(t.c_cflag & PARENB) ? Parity::None : (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  v.settings.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  v.exactRate = (t.c_cflag & CBAUD) == BOTHER;
  // One set bit of the group is enough for true.
  v.canonicalOrEcho = t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN);
  v.inputTranslation = t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP);
  v.softwareFlow = t.c_iflag & (IXON | IXOFF);
  v.hardwareFlow = t.c_cflag & CRTSCTS;
  v.outputProcessing = t.c_oflag & OPOST;
  v.hangUpOnClose = t.c_cflag & HUPCL;
  v.local = t.c_cflag & CLOCAL;
  v.receiverOn = t.c_cflag & CREAD;
  v.parityChecked = t.c_iflag & INPCK;
  v.vmin = t.c_cc[VMIN];
  v.vtime = t.c_cc[VTIME];
  return v;
}
