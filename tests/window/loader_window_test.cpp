// The loader page over the loader simulator: the listing, the slot menu's operations and the waits on
// the window's virtual loader clock.

#include "loader_window.h"

#include "ui_TveskoispForm.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextBlock>

#include <zlib.h>

#include <set>

namespace {

// Drives the loader page against a simulated loader and checks the outcome in the log, in the
// sectors left in the simulator and in the commands of its transcript. The simulator and its slots
// are normally prepared before Start; a click then runs the operation, with the slot picked from
// the popup menu where one is needed. Dialog answers are armed before the click, because it
// returns once the whole operation is over. Waits run on a virtual clock, so polling time can be
// compared exactly.
TEST(LoaderWindow, FindLoaderListsTheSlotsInBothLanguages) {
  LoaderWindow w;
  w.sim->badSignature = true;
  TveskoispForm& form = w.Start();
  auto* name = w.h.Find<QLineEdit>("edLoaderName");
  // A marker text: a search that finds nothing must leave the log as it was, while a successful
  // one replaces it with the listing.
  w.log()->setPlainText("kept");
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(name->text(), "Pindrel Not Found!!!");
  EXPECT_EQ(w.log()->toPlainText(), "kept");

  w.sim->badSignature = false;
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(name->text(), "0A1A2A3A4A5A6A7A8A9AAABA");
  const QString text = w.log()->toPlainText();
  EXPECT_TRUE(text.startsWith("\nProductType:PindrelWriter\nExecResult:Ready\n\nFile1:No File!!!\n====================\n")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("File16:No File!!!\n====================")) << text.toStdString();
  // The cursor is back at the top, so the product lines are in view and not the end of the sixteen
  // slot entries.
  EXPECT_EQ(w.log()->textCursor().position(), 0);

  form.N5Click(); // Chinese
  form.ui()->btnFindLoader->click();
  EXPECT_TRUE(w.log()->toPlainText().startsWith(QString::fromUtf8("\nProductType:PindrelWriter\n执行结果:Ready\n\n文件1:空文件\n")));
  w.sim->serial[0] ^= 1; // another loader: the handshake refuses it
  w.sim->badSignature = true;
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(name->text(), QString::fromUtf8("未找到手持机"));
  // A refused search also empties the descriptions of the loader found before, so they cannot be
  // taken for those of the one now plugged in.
  EXPECT_EQ(form.slotDescriptions[0], "");
}

TEST(LoaderWindow, MissingFirmwareValuesAreNamedInTheLog) {
  LoaderWindow w;
  // The constructor has already filled in the simulator's secrets, so they are wiped here, before
  // Start. The simulated loader is in order; the not-found result comes from the secrets, and the
  // last log line has to say so.
  w.h.loaderSecrets = LoaderSecrets{};
  w.h.loaderSecrets.problem = "[PindrelLoader] SignatureText must be 19 characters in /etc/quimbo/defaults.ini";
  TveskoispForm& form = w.Start();
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(w.h.Find<QLineEdit>("edLoaderName")->text(), "Pindrel Not Found!!!");
  EXPECT_EQ(w.h.LogLines().last(), "[PindrelLoader] SignatureText must be 19 characters in /etc/quimbo/defaults.ini");
}

TEST(LoaderWindow, ClearingTheThirdSlot) {
  LoaderWindow w;
  const std::vector<uint8_t> data(0x400, 0x5A);
  w.StoreSlot(2, Header("quimbopf", data, "a.hex"), data);
  TveskoispForm& form = w.Start();
  w.RunOnSlot(form.ui()->bitbtnClear0, 2);
  // The sector numbers follow StoreSlot: slot 2 has its data at 0xC000 + 2 * 0x800 = 0xD000 and
  // its header 0x400 sectors further on, at 0xD400. An erased sector reads as 0xFF.
  EXPECT_EQ(w.sim->ReadLoaderSector(0xD400)[0], 0xFF);
  EXPECT_EQ(w.sim->ReadLoaderSector(0xD000)[0], 0xFF);
  // 1025 sectors are 0x400 data sectors and one header sector; the transcript is expected to hold
  // twice that many writes.
  EXPECT_EQ(w.Writes("WriteToBuffer"), 2 * 1025);
  EXPECT_TRUE(w.Saw("Erase FileHeader Info Ok!!!"));
  for (int k = 0; k <= 1020; k += 10) ASSERT_TRUE(w.Saw("Eraseing FileHeader Info!!!" + QString::number(k))) << k;
  // This line counts slots from 0 while the menu and the listing count from 1, so the same slot is
  // File:2 here and File3 below.
  const qsizetype done = w.lastLines.indexOf("Erase File:2 Ok!!!");
  ASSERT_GE(done, 0);
  EXPECT_EQ(w.lastLines[done - 1], "Eraseing FileHeader Info!!!1020");
  EXPECT_TRUE(w.log()->toPlainText().contains("File3:No File!!!")) << "the listing follows";
  EXPECT_TRUE(w.sim->violations.empty());

  // The failure point is relative to the transfers already made, so it falls into the second run.
  // One lost transfer must turn the closing line into a failure with its count.
  w.sim->failIo = w.sim->ioCount + 200;
  w.RunOnSlot(form.ui()->bitbtnClear0, 2);
  EXPECT_TRUE(w.Saw("Erase File:2 Failed!!! 1 sectors not written"));
}

TEST(LoaderWindow, UploadSavesTheSlotInsideTheChosenFolder) {
  LoaderWindow w;
  std::vector<uint8_t> data(0x1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  // The stored name tries to leave the folder; the loader enciphered the slot, so no digest is held to.
  const auto header = Header("quimbocf", data, "../../up/a.hex");
  w.StoreSlot(1, header, data);
  TveskoispForm& form = w.Start();
  const fs::path folder = w.h.root / "saved";
  fs::create_directories(folder);
  w.Choose(folder);
  w.RunOnSlot(form.ui()->bitbtnSave4Loader0, 1);
  ASSERT_EQ(w.asked.size(), 1u);
  EXPECT_EQ(w.asked[0].dialogName, "SelectDirectory");
  EXPECT_EQ(w.asked[0].title, "select folder to save file...");
  EXPECT_TRUE(w.asked[0].filter.isEmpty()) << "a folder";
  const fs::path saved = folder / "a.pcf";
  ASSERT_TRUE(fs::exists(saved)) << w.log()->toPlainText().toStdString();
  std::ifstream in(saved, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<uint8_t> expected = header;
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(w.h.LogLines().last().toStdString(), "File:" + saved.string() + "Upload Ok!!!");
  EXPECT_EQ(form.uploadFolder, folder.string());

  // A changed data byte: the CRC line and no file.
  fs::remove(saved);
  auto sector = w.sim->ReadLoaderSector(0xC800);
  sector[3] ^= 1;
  w.sim->WriteLoaderSector(0xC800, sector);
  w.Choose(folder);
  w.RunOnSlot(form.ui()->bitbtnSave4Loader0, 1);
  EXPECT_EQ(w.asked.back().folder.toStdString(), folder.string()) << "the dialog starts in the last folder";
  EXPECT_EQ(w.h.LogLines().last(), "CRC check sum Error!!!");
  EXPECT_FALSE(fs::exists(saved));
}

TEST(LoaderWindow, TheSmallModelRefusesUploadAndEncipheringBeforeAnyDialog) {
  LoaderWindow w("plev");
  TveskoispForm& form = w.Start();
  for (QPushButton* button : {form.ui()->bitbtnSave4Loader0, form.ui()->bitbtnCipherInLoader0}) {
    QString text;
    // Armed anew in each round, as it answers one box. No answer is prepared for a file dialog:
    // the refusal has to come first.
    AnswerNextMessageBox(&text);
    w.RunOnSlot(button, 5);
    EXPECT_EQ(text, "No Uploader Allowed");
  }
  EXPECT_EQ(w.Writes("CipherFile"), 0);
  w.RunOnSlot(form.ui()->bitbtnClear0, 15);
  // A set, because a sector is written more than once and here just the addresses matter.
  std::set<uint32_t> written;
  for (const SimIo& io : w.sim->transcript)
    if (io.write && io.Command() == "WriteToBuffer") written.insert(io.Argument());
  // The small model's single slot has the same shape at another place: data in sectors 0x200 to
  // 0x5FF and the header at 0x600, again 0x400 after the start.
  std::set<uint32_t> slot0{0x600};
  for (uint32_t s = 0x200; s < 0x600; ++s) slot0.insert(s);
  EXPECT_EQ(written, slot0) << "File16 is slot 0";
}

TEST(LoaderWindow, EncipheringWaitsForTheSameLoaderToComeBack) {
  LoaderWindow w;
  const std::vector<uint8_t> data(0x400, 0x11);
  w.StoreSlot(0, Header("quimbopf", data, "a.hex"), data);
  auto other = w.disks->AddLoader("sdc");
  // The second loader stays plugged in with another serial number. A wait content with any loader
  // would end at the first poll, long before sdb is back.
  other->serial.fill(0x99);
  w.sim->awayPolls = 40;
  TveskoispForm& form = w.Start();
  const uint64_t start = w.h.loaderClock.NowMs();
  w.RunOnSlot(form.ui()->bitbtnCipherInLoader0, 0);
  // 40 polls of 100 ms make 4000 ms on the virtual clock; the counter line has reached 3 by then.
  EXPECT_EQ(w.h.loaderClock.NowMs() - start, 100u * 40) << "done only when the loader that started is back";
  EXPECT_TRUE(w.Saw("Start encryption/decryption!!!"));
  EXPECT_TRUE(w.Saw("encryption/decryption doing3"));
  EXPECT_TRUE(w.Saw("Encryption/decryption Complete!!!"));
  EXPECT_EQ(form.loaderInfo.id, "0A1A2A3A4A5A6A7A8A9AAABA");
  EXPECT_TRUE(w.log()->toPlainText().contains("File1:Encrypted File"));
  EXPECT_TRUE(w.sim->violations.empty());
}

TEST(LoaderWindow, ACloseRequestEndsTheWaitAndNoSecondOperationStartsMeanwhile) {
  LoaderWindow w;
  // So many polls that the loader does not come back within the test: abortFlag is what ends the
  // wait.
  w.sim->awayPolls = 1 << 30;
  TveskoispForm& form = w.Start();
  // Runs from the event loop inside the wait, so both clicks meet a running operation. The flag is
  // set last, or the wait could end before they are tried.
  QTimer::singleShot(0, [&] {
    form.ui()->btnFindLoader->click();
    w.RunOnSlot(form.ui()->bitbtnClear0, 5);
    form.abortFlag = true;
  });
  const uint64_t start = w.h.loaderClock.NowMs();
  w.RunOnSlot(form.ui()->bitbtnCipherInLoader0, 0);
  EXPECT_EQ(w.h.loaderClock.NowMs() - start, 100u) << "ends after the poll";
  EXPECT_EQ(w.Writes("WriteToBuffer"), 0);
  // The refused clear was asked for slot 5; had it stored its choice, the running operation would
  // go on with the wrong slot.
  EXPECT_EQ(form.slotIndex, 0u) << "the running operation keeps its slot";
  EXPECT_FALSE(w.Saw("Encryption/decryption Complete!!!"));
  EXPECT_EQ(w.h.LogLines().filter("Pindrel is busy").size(), 2);
  EXPECT_TRUE(w.h.LogLines().contains("encryption/decryption doing0"));
  // The log is rewritten around the busy lines, so the same counter text can be recorded several
  // times; without duplicates, one value means one step.
  QStringList counters = w.lastLines.filter("encryption/decryption doing");
  counters.removeDuplicates();
  EXPECT_EQ(counters, QStringList{"encryption/decryption doing0"}) << "one poll";
}

TEST(LoaderWindow, ProgrammingFromTheLoader) {
  LoaderWindow small("plev");
  small.sim->awayPolls = 12;
  small.sim->execResultAfterWork = std::string("3 chips\x07 ok");
  LoaderSim::Sector enciphered{}; // a slot the loader enciphered itself: it programs from it as it is
  std::memcpy(enciphered.data(), "quimbocf", 8);
  small.sim->WriteLoaderSector(0x600, enciphered);
  TveskoispForm& form = small.Start();
  // A click meanwhile is refused above the counter line, which goes on replacing itself.
  QTimer::singleShot(0, [&] { form.ui()->btnFindLoader->click(); });
  form.ui()->btnDownAndProgAndRun->click();
  const QStringList lines = small.h.LogLines();
  EXPECT_EQ(lines.filter("ISP downloading").size(), 1);
  EXPECT_EQ(lines.filter("Pindrel is busy").size(), 1);
  ASSERT_GE(lines.size(), 4);
  EXPECT_TRUE(lines.contains("Only program,No download for plev type!!!"));
  EXPECT_EQ(lines[lines.size() - 2], "ExecResult:3 chips ok");
  EXPECT_EQ(lines.last(), "ISP download Complete!!!");
  EXPECT_TRUE(small.Saw("ISP downloading0"));
  EXPECT_TRUE(small.Saw("ISP downloading1"));
  EXPECT_EQ(small.Writes("StartIsp"), 1);

  // The regular model with no program file and the file dialog cancelled: nothing goes into the slot,
  // and the loader still programs.
  LoaderWindow regular;
  regular.sim->awayPolls = 3;
  TveskoispForm& second = regular.Start();
  second.slotIndex = 18;
  second.ui()->btnDownAndProgAndRun->click(); // no answer: the dialog is cancelled
  ASSERT_EQ(regular.asked.size(), 1u);
  EXPECT_EQ(regular.asked[0].title, "Select Program File To ISP");
  EXPECT_EQ(regular.Writes("WriteToBuffer"), 0);
  ASSERT_EQ(regular.Writes("StartIsp"), 1);
  for (const SimIo& io : regular.sim->transcript)
    if (io.write && io.Command() == "StartIsp") EXPECT_EQ(io.Argument(), 2u);
  EXPECT_EQ(regular.h.LogLines().last(), "ISP download Complete!!!");
  // The loader found no file in that slot and said so.
  EXPECT_TRUE(regular.h.LogLines().contains("ExecResult:ISP refused: no download file"));

  // A file chosen in the dialog that cannot be loaded: the slot's old file is not programmed either.
  LoaderWindow unreadable;
  TveskoispForm& third = unreadable.Start();
  const fs::path bad = unreadable.h.root / "bad.hex";
  std::ofstream(bad) << "not a hex file\n";
  unreadable.Choose(bad);
  AnswerNextMessageBox();
  third.ui()->btnDownAndProgAndRun->click();
  EXPECT_EQ(unreadable.Writes("StartIsp"), 0);
  EXPECT_EQ(unreadable.h.LogLines().last(), "Download failed: ISP not started");
}

} // namespace
