// Draws the pictures of the About and DB9 windows, the program icon and the loader manual, and writes
// them into the resources folder given as the only argument. Run by hand when a picture changes; the
// output is committed, so that the program's build does not depend on the fonts of the machine.
//
//   build/scripts/draw_pictures/quimbo_draw_pictures resources

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

namespace {

// Renders four raster pictures and one PDF with Qt's painter. Each picture function makes its own
// image, fills it, draws at fixed pixel coordinates with later shapes covering earlier ones, and
// hands the image back; main names the files, saves them and gathers the results. The functions
// share nothing but these colours and the font helper, so one picture can change without touching
// the others. The application object must exist before any of them runs, because Qt's fonts depend
// on it.
const QColor kInk(20, 30, 60);
const QColor kPaper(255, 255, 250);
const QColor kAccent(0, 90, 170);

// Sizes are in pixels, not points, so that text keeps its proportion to the fixed coordinates
// whatever resolution the paint device reports. A family that is not installed is replaced by
// another without an error.
QFont Font(int pixels, bool bold = false, const char* family = "Noto Sans") {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// One face of a DE-9 connector: the D-shaped shell with pins 1-5 on the wide row and 6-9 on the narrow
// row, numbered as seen from the front; on the female side the numbers run the other way.
void DrawConnector(QPainter& p, QPointF centre, bool male, const QString& caption) {
  // Half extents around centre: the upper edge is 140 wide, the lower one 116. Pins and caption
  // are placed from the same centre, so the whole connector moves with it.
  const double wideHalf = 70, narrowHalf = 58, halfHeight = 26;
  QPainterPath shell;
  shell.moveTo(centre + QPointF(-wideHalf, -halfHeight));
  shell.lineTo(centre + QPointF(wideHalf, -halfHeight));
  shell.lineTo(centre + QPointF(narrowHalf, halfHeight));
  shell.lineTo(centre + QPointF(-narrowHalf, halfHeight));
  shell.closeSubpath();
  p.setPen(QPen(kInk, 2));
  p.setBrush(QColor(215, 220, 230));
  p.drawPath(shell);
  p.setFont(Font(10, true));
  const double pitch = 25;
  for (int pin = 1; pin <= 9; ++pin) {
    const bool wideRow = pin <= 5;
    // Both rows have the same pitch and are centred on the shell, which staggers them by half a
    // pitch: seen on the male side, pins 1 to 5 lie at x -50, -25, 0, 25, 50 and pins 6 to 9 at
    // -37.5, -12.5, 12.5, 37.5, so pin 6 falls between pins 1 and 2. The female side flips the
    // sign, which puts pin 1 at +50.
    const int position = wideRow ? pin - 1 : pin - 6;
    double x = wideRow ? (position - 2) * pitch : (position - 1.5) * pitch;
    if (!male) x = -x;
    const QPointF at = centre + QPointF(x, wideRow ? -10 : 12);
    p.setBrush(male ? QColor(200, 160, 40) : QColor(40, 40, 40));
    p.setPen(QPen(kInk, 1));
    p.drawEllipse(at, male ? 5 : 4, male ? 5 : 4);
    p.setPen(kInk);
    p.drawText(QRectF(at.x() - 8, at.y() + (wideRow ? -22 : 6), 16, 14), Qt::AlignCenter, QString::number(pin));
  }
  p.setFont(Font(11, true));
  p.drawText(QRectF(centre.x() - 90, centre.y() + halfHeight + 4, 180, 16), Qt::AlignCenter, caption);
}

QImage Db9Pinout() {
  QImage image(374, 472, QImage::Format_RGB32);
  image.fill(kPaper);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(kAccent);
  p.setFont(Font(16, true));
  p.drawText(QRectF(0, 6, 374, 22), Qt::AlignCenter, "DE-9 RS-232 pin-out");
  // A caption box is 180 wide, so these two centres give 5 to 185 and 190 to 370: side by side
  // without overlap inside the 374 pixels.
  DrawConnector(p, QPointF(95, 80), true, "male, at the computer");
  DrawConnector(p, QPointF(280, 80), false, "female, at the cable");

  struct Pin {
    const char *number, *name, *rs232, *v24, *direction, *description;
  } pins[] = {
      {"1", "CD", "CF", "109", "in", "Data Carrier Detect"},  {"2", "RXD", "BB", "104", "in", "Received Data"},
      {"3", "TXD", "BA", "103", "out", "Transmitted Data"},   {"4", "DTR", "CD", "108/2", "out", "Data Terminal Ready"},
      {"5", "GND", "AB", "102", "-", "Signal Ground"},        {"6", "DSR", "CC", "107", "in", "Data Set Ready"},
      {"7", "RTS", "CA", "105", "out", "Request To Send"},    {"8", "CTS", "CB", "106", "in", "Clear To Send"},
      {"9", "RI", "CE", "125", "in", "Ring Indicator"},
  };
  // Seven edges bound six columns: column c runs from columns[c] to columns[c + 1], and its text
  // is inset by 3 on both sides. Column 1 spans 36 to 80, so its text starts at 39 and is 38 wide.
  // A new column needs an edge, a head, a cell and higher loop bounds.
  const double columns[] = {8, 36, 80, 138, 184, 218, 366};
  const char* heads[] = {"Pin", "Name", "RS-232", "V.24", "Dir.", "Description"};
  // The heading and nine rows of 30 end at 440; the note below takes 444 to 472, exactly the
  // image's height. A taller row or another one needs a taller image.
  double top = 140;
  const double rowHeight = 30;
  p.setPen(QPen(kInk, 1));
  p.setBrush(QColor(225, 235, 250));
  p.drawRect(QRectF(columns[0], top, columns[6] - columns[0], rowHeight));
  p.setFont(Font(12, true));
  for (int c = 0; c < 6; ++c)
    p.drawText(QRectF(columns[c] + 3, top, columns[c + 1] - columns[c] - 6, rowHeight), Qt::AlignVCenter, heads[c]);
  p.setFont(Font(12));
  for (int r = 0; r < 9; ++r) {
    const double y = top + rowHeight * (r + 1);
    p.setBrush(r % 2 ? QColor(245, 245, 240) : kPaper);
    p.drawRect(QRectF(columns[0], y, columns[6] - columns[0], rowHeight));
    // The order must be that of heads, since both are indexed by the same column number.
    const char* cells[] = {pins[r].number, pins[r].name, pins[r].rs232, pins[r].v24, pins[r].direction,
                           pins[r].description};
    for (int c = 0; c < 6; ++c)
      p.drawText(QRectF(columns[c] + 3, y, columns[c + 1] - columns[c] - 6, rowHeight), Qt::AlignVCenter, cells[c]);
  }
  // The dividers come after the rows, whose filled rectangles would otherwise paint over them. The
  // outer edges are already there as the rectangles' outlines.
  for (int c = 1; c < 6; ++c) p.drawLine(QPointF(columns[c], top), QPointF(columns[c], top + rowHeight * 10));
  p.setFont(Font(11));
  p.drawText(QRectF(8, top + rowHeight * 10 + 4, 358, 28), Qt::AlignLeft | Qt::TextWordWrap,
             "Direction as seen from the computer (DTE).");
  return image;
}

QImage SignalLevels() {
  QImage image(230, 205, QImage::Format_RGB32);
  image.fill(kPaper);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(kAccent);
  p.setFont(Font(12, true));
  p.drawText(QRectF(0, 2, 230, 16), Qt::AlignCenter, "RS-232 levels of one character");
  // Volts to rows: +12 V at 40, -12 V at 136.
  auto y = [](double volts) { return 88 - volts * 4; };
  const double left = 34, right = 224;
  p.setFont(Font(10));
  // The two thresholds are dashed red, zero is dashed grey and the full levels are solid grey.
  // They are drawn before the wave so that it lies on top.
  for (double v : {12.0, 3.0, 0.0, -3.0, -12.0}) {
    const bool threshold = v == 3.0 || v == -3.0;
    p.setPen(QPen(threshold ? QColor(200, 60, 40) : QColor(150, 150, 150), 1, threshold || v == 0 ? Qt::DashLine : Qt::SolidLine));
    p.drawLine(QPointF(left, y(v)), QPointF(right, y(v)));
    p.setPen(kInk);
    // Zero is written separately because the format's forced sign would make it "+0V".
    p.drawText(QRectF(0, y(v) - 7, left - 3, 14), Qt::AlignRight | Qt::AlignVCenter,
               v == 0 ? QString("0V") : QString::asprintf("%+gV", v));
  }
  // 'A' (0x41) with even parity: mark (1) is the negative level, space (0) the positive one.
  const int bits[] = {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1}; // start, D0..D7, parity, two stop bits
  // One label per entry of bits, in the same order. The second stop bit has an empty label, so
  // "St" stands once for the pair. The parity entry is 0 because 0x41 has two ones, already an
  // even number.
  const char* names[] = {"S", "0", "1", "2", "3", "4", "5", "6", "7", "P", "St", ""};
  // Twelve bits of 15 starting at 40 end at 220, which leaves a short piece of idle line before
  // the right edge at 224, like the 6 pixels ahead of the start bit.
  const double bitWidth = 15, start = left + 6;
  QPainterPath wave;
  wave.moveTo(left, y(-12));
  wave.lineTo(start, y(-12));
  // Two points per bit: the first draws the vertical edge at the bit's start, the second the level
  // across its width. Between equal bits the edge has no length, so the line simply runs on.
  for (int i = 0; i < 12; ++i) {
    const double level = bits[i] ? -12 : 12;
    wave.lineTo(start + i * bitWidth, y(level));
    wave.lineTo(start + (i + 1) * bitWidth, y(level));
  }
  wave.lineTo(right, y(-12));
  p.setPen(QPen(kAccent, 2));
  // drawPath fills as well as strokes, and an open path is filled as if closed; without a brush
  // only the line appears.
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
  p.setPen(kInk);
  p.setFont(Font(9));
  for (int i = 0; i < 12; ++i)
    p.drawText(QRectF(start + i * bitWidth, 140, bitWidth, 12), Qt::AlignCenter, names[i]);
  p.setFont(Font(10));
  p.drawText(QRectF(4, 156, 222, 48), Qt::AlignLeft | Qt::TextWordWrap,
             "S start bit, 0-7 data bits (LSB first), P parity, St stop bits. "
             "Below -3V: mark (1); above +3V: space (0).");
  return image;
}

QImage TermsOfUse() {
  QImage image(302, 191, QImage::Format_RGB32);
  image.fill(QColor(250, 248, 235));
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(QPen(QColor(180, 160, 110), 1));
  // A one-pixel outline covers one pixel more than the given width and height, so 301 by 190 puts
  // the frame on the outermost pixels of the 302 by 191 image.
  p.drawRect(0, 0, 301, 190);
  p.setPen(kAccent);
  p.setFont(Font(15, true, "Noto Sans CJK SC"));
  p.drawText(QRectF(0, 6, 302, 22), Qt::AlignCenter, QString::fromUtf8("使用条款"));
  p.setPen(kInk);
  p.setFont(Font(12, false, "Noto Sans CJK SC"));
  // Each string is one drawn line, without word wrap, so a long clause is broken by hand: the
  // fourth string continues the third and is indented to match. Six lines at a step of 24 from 36
  // end at 178, inside the frame.
  const char* lines[] = {
      "1. 本软件免费提供，可以自由复制和使用。",
      "2. 编程前请备份芯片和文件中的重要数据。",
      "3. 因使用本软件造成的任何损失，作者不承担",
      "    责任。",
      "4. 不得将本软件用于任何违法用途。",
      "5. 使用本软件即表示您同意以上条款。",
  };
  double top = 36;
  for (const char* line : lines) {
    p.drawText(QRectF(10, top, 286, 22), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(line));
    top += 24;
  }
  return image;
}

// A chip on a board with a serial plug: the program's icon.
QImage ProgramIcon() {
  // The icon needs an alpha channel for its transparent surround, hence this format here and PNG
  // in main; JPEG would lose it. The fill is required, as a new image starts with undefined
  // pixels.
  QImage image(65, 57, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(30, 30, 30), 1));
  // Five legs above and five below, at x 18 to 46 in steps of 7. They stop at 14 and 42, the
  // body's upper and lower edges.
  for (int i = 0; i < 5; ++i) {
    p.drawLine(QPointF(18 + i * 7, 8), QPointF(18 + i * 7, 14));
    p.drawLine(QPointF(18 + i * 7, 42), QPointF(18 + i * 7, 48));
  }
  p.setBrush(QColor(40, 44, 52));
  p.drawRoundedRect(QRectF(12, 14, 42, 28), 3, 3);
  p.setPen(QColor(120, 200, 255));
  p.setFont(Font(10, true));
  p.drawText(QRectF(12, 14, 42, 28), Qt::AlignCenter, "ISP");
  p.setPen(QPen(kAccent, 3));
  p.drawLine(QPointF(54, 28), QPointF(63, 28));
  return image;
}

bool WriteManual(const QString& path) {
  QPdfWriter pdf(path);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  // Ties the page's pixels to the font's: at 96 per inch the 11-pixel text is about 8 points high.
  // At the writer's much finer default it would be tiny. It has to be set before the painter
  // starts.
  pdf.setResolution(96);
  pdf.setTitle("Pindrel handheld loader: manual");
  pdf.setCreator("quimbo");
  QTextDocument text;
  text.setDefaultFont(Font(11));
  text.setHtml(QString::fromUtf8(R"(
<h1>Pindrel handheld loader</h1>
<p>The Pindrel is a handheld programmer: it keeps up to sixteen program files and programs them into
target chips without a computer. quimbo puts files into it, reads them back, clears them and updates
its firmware. The loader appears on the computer as a USB disk.</p>
<h2>Finding the loader</h2>
<p>Connect the loader and press <b>Find Loader</b> on the loader page. Its serial number appears beside
the button and the sixteen slots are listed. "Pindrel Not Found!!!" means that no loader answered:
check the cable and that you may read and write the disk.</p>
<h2>Writing a program file into a slot</h2>
<ol>
<li>Open the program file with the <b>...</b> button of the file bar.</li>
<li>Choose the chip with <b>Select Chip Type</b>.</li>
<li>Set the options of that chip under <b>AdvanceSetting</b>: fuses, option bytes, serial numbers,
programming count, passwords.</li>
<li>Press <b>Download</b> and choose the slot.</li>
</ol>
<p>The options travel inside the download file: what the dialogs show when you write the slot is what
the loader programs into every chip.</p>
<h2>Other slot operations</h2>
<p><b>UpLoadToPC</b> reads a slot back into a file, <b>ClearFile</b> empties a slot and
<b>EncryptFile</b> lets the loader encipher a slot for programming through the in-application boot
loader.</p>
<h2>Firmware updates</h2>
<p><b>Update Loader</b> writes a firmware package into one of the loader's firmware slots. Keep the
loader connected until quimbo reports the end of the update.</p>
<h2>Programming from the loader</h2>
<p>Connect the target's serial port to the loader, choose the slot on the loader's keys and start.
The loader resets the chip through DTR and RTS as wired, programs the file with its options and, when
a programming count is set, stops after that many chips.</p>
)"));
  // Starting the painter opens the output file, so an inactive painter is how an unwritable path
  // shows.
  QPainter painter(&pdf);
  if (!painter.isActive()) return false;
  // The printable area at the same resolution gives the text its line width. No second page is
  // started here, so the manual has to fit on one.
  const QRectF page = pdf.pageLayout().paintRectPixels(pdf.resolution());
  text.setPageSize(page.size());
  text.drawContents(&painter);
  return painter.end();
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Checked after the application object is made, because Qt takes its own options out of argc and
  // argv: "-platform offscreen resources" still leaves one argument.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]) + "/";
  bool ok = Db9Pinout().save(folder + "db9_pinout.jpg", "JPEG", 92);
  // The save stands before "&& ok" so that it runs even after an earlier failure; the other way
  // round, one failed picture would skip all that follow.
  ok = SignalLevels().save(folder + "rs232_levels.jpg", "JPEG", 92) && ok;
  ok = TermsOfUse().save(folder + "terms_of_use.jpg", "JPEG", 92) && ok;
  ok = ProgramIcon().save(folder + "quimbo_icon.png", "PNG") && ok;
  ok = WriteManual(folder + "DodezOvuvorManual.pdf") && ok;
  if (!ok) std::fprintf(stderr, "a picture could not be written\n");
  return ok ? 0 : 1;
}
