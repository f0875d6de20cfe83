// The loader page when something goes wrong: the failure line stays what the log shows at the end, a
// refused disk is said with its reason, and nothing the user had is lost.

#include "loader_window.h"

#include "ui_TveskoispForm.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace {

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A download file as it lies on disk: header, then data.
std::vector<uint8_t> DownloadFile(const std::vector<uint8_t>& data, size_t keptData) {
  std::vector<uint8_t> file = Header("quimbopf", data, "new.hex");
  file.insert(file.end(), data.begin(), data.begin() + std::ptrdiff_t(keptData));
  return file;
}

// Starts the window over a loader whose handshake is one read of sector 0, with a plain file of data
// in one slot.
TveskoispForm& StartWithFileInSlot(LoaderWindow& w, uint32_t slot, const std::vector<uint8_t>& data, const std::string& name) {
  w.sim->writePolicy = UnlockPolicy::AlreadyEnabled;
  w.StoreSlot(slot, Header("quimbopf", data, name), data);
  return w.Start();
}

// The slot menu's download of a ".ppf" file: sent as it lies on disk, the listing follows; when a data
// sector fails, or the file is not whole, the failure line is what the log shows at the end and the
// slot's old file is not shown as replaced.
TEST(LoaderRefusals, ADownloadFromTheSlotMenuEndsOnItsOutcome) {
  LoaderWindow w;
  TveskoispForm& form = StartWithFileInSlot(w, 0, std::vector<uint8_t>(0x400, 0x11), "old.hex");
  const std::vector<uint8_t> data(0x600, 0x5A);
  const fs::path ppf = w.h.root / "new.ppf";
  const QString path = QString::fromStdString(ppf.string());

  // A data sector fails: find, handshake and the open read sector 0 once each, 48 writes carry the
  // header, then the second half of data sector 1 fails.
  WriteBytes(ppf, DownloadFile(data, data.size()));
  w.sim->failIo = w.sim->ioCount + 3 + 48 + 4;
  w.Choose(ppf);
  w.RunOnSlot(form.ui()->bitbtnOpen2Loader0, 0);
  ASSERT_EQ(w.asked.size(), 1u);
  EXPECT_EQ(w.asked[0].title, "Select Program File To DownLoad to Pindrel");
  EXPECT_EQ(w.h.LogLines().last(), "File:" + path + "Download Error!!!");
  EXPECT_FALSE(w.log()->toPlainText().contains("File1:Original File")) << "no listing after the failure";

  // A file shorter than its header's length: refused before the slot is touched.
  WriteBytes(ppf, DownloadFile(data, 0x500));
  const int writes = w.Writes("WriteToBuffer");
  w.Choose(ppf);
  w.RunOnSlot(form.ui()->bitbtnOpen2Loader0, 0);
  EXPECT_EQ(w.h.LogLines().last(), "The file holds less data than its header's length, not downloaded:" + path);
  EXPECT_EQ(w.Writes("WriteToBuffer"), writes);

  // A file that is not there, and one whose header is no download file's: each said with its reason.
  const fs::path missing = w.h.root / "missing.ppf";
  const fs::path foreign = w.h.root / "foreign.ppf";
  WriteBytes(foreign, DownloadFile(data, data.size()));
  std::fstream(foreign, std::ios::in | std::ios::out | std::ios::binary).write("quimbozz", 8);
  const struct {
    fs::path file;
    QString line;
  } refused[] = {{missing, "The file cannot be read, not downloaded:"},
                 {foreign, "Not a download file (its header is neither quimbopf nor quimbocf), not downloaded:"}};
  for (const auto& r : refused) {
    w.Choose(r.file);
    w.RunOnSlot(form.ui()->bitbtnOpen2Loader0, 0);
    EXPECT_EQ(w.h.LogLines().last(), r.line + QString::fromStdString(r.file.string()));
    EXPECT_EQ(w.Writes("WriteToBuffer"), writes);
  }

  // A pipe under the name is refused without waiting for a writer.
  const fs::path pipe = w.h.root / "pipe.ppf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  w.Choose(pipe);
  w.RunOnSlot(form.ui()->bitbtnOpen2Loader0, 0);
  EXPECT_EQ(w.h.LogLines().last(), "Not a regular file, not downloaded:" + QString::fromStdString(pipe.string()));
  EXPECT_EQ(w.Writes("WriteToBuffer"), writes);

  // Whole: the slot holds the file, and the listing shows it.
  WriteBytes(ppf, DownloadFile(data, data.size()));
  w.Choose(ppf);
  w.RunOnSlot(form.ui()->bitbtnOpen2Loader0, 0);
  EXPECT_EQ(w.sim->ReadLoaderBytes(0xC000, data.size()), data);
  EXPECT_TRUE(w.h.LogLines().contains("File1:Original File")) << w.log()->toPlainText().toStdString();
  EXPECT_TRUE(w.h.LogLines().contains("FileName:new.hex"));
  EXPECT_TRUE(w.sim->violations.empty());
}

// Clearing, enciphering and downloading-and-programming that fail end on their failure line.
TEST(LoaderRefusals, FailedSlotOperationsEndOnTheirFailureLine) {
  LoaderWindow w;
  const std::vector<uint8_t> data(0x400, 0x5A);
  TveskoispForm& form = StartWithFileInSlot(w, 2, data, "a.hex");

  w.sim->failIo = w.sim->ioCount + 200;
  w.RunOnSlot(form.ui()->bitbtnClear0, 2);
  EXPECT_EQ(w.h.LogLines().last(), "Erase File:2 Failed!!! 1 sectors not written");
  EXPECT_FALSE(w.log()->toPlainText().contains("File3:")) << "no listing after the failure";

  w.sim->failIo = w.sim->ioCount + 4; // find, handshake, open, then CipherFile
  w.RunOnSlot(form.ui()->bitbtnCipherInLoader0, 2);
  EXPECT_EQ(w.h.LogLines().last(), "The command could not be sent to Pindrel!!!");

  const fs::path ppf = w.h.root / "a.ppf";
  WriteBytes(ppf, DownloadFile(data, data.size()));
  form.ui()->edFileName->setText(QString::fromStdString(ppf.string()));
  w.sim->failIo = w.sim->ioCount + 2 + 3 + 48 + 1; // the button's own find and handshake, then the download's
  form.ui()->btnDownAndProgAndRun->click();
  EXPECT_TRUE(w.h.LogLines().contains("File:" + QString::fromStdString(ppf.string()) + "Download Error!!!"));
  EXPECT_EQ(w.h.LogLines().last(), "Download failed: ISP not started");
  EXPECT_EQ(w.Writes("StartIsp"), 0);
}

// The reason the disk layer gives is said beside the not-found text, in the current language.
TEST(LoaderRefusals, ARefusedLoaderIsSaidWithItsReason) {
  LoaderWindow w;
  TveskoispForm& form = w.Start();
  auto* name = w.h.Find<QLineEdit>("edLoaderName");
  w.disks->refuseOpen = DiskProblem::Kind::InUse;
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(name->text(), "Pindrel Not Found!!!");
  EXPECT_EQ(w.h.LogLines(), QStringList{"/sim/sdb is in use by another program"});

  form.N5Click(); // Chinese
  w.disks->refuseOpen = DiskProblem::Kind::WriteProtected;
  w.log()->clear();
  w.RunOnSlot(form.ui()->bitbtnClear0, 0);
  EXPECT_EQ(name->text(), QString::fromUtf8("未找到手持机"));
  EXPECT_EQ(w.h.LogLines().last(), QString::fromUtf8("/sim/sdb处于写保护状态, 手持机无法写入"));
  EXPECT_EQ(w.Writes("WriteToBuffer"), 0);

  // A command sector that cannot be written: not "still locked" but unwritable.
  form.N4Click(); // English
  w.disks->refuseOpen = DiskProblem::Kind::None;
  w.sim->failIo = w.sim->ioCount + 3; // find, the handshake's sector 0, then its request
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(w.h.LogLines().last(), "/sim/sdb cannot be written");
}

// The update enable says why it got no loader, or why the handshake failed, after its own line.
TEST(LoaderRefusals, TheUpdateEnableSaysWhyTheLoaderWasRefused) {
  LoaderWindow w;
  w.sim->writePolicy = UnlockPolicy::AlreadyEnabled;
  TveskoispForm& form = w.Start();
  w.disks->refuseOpen = DiskProblem::Kind::HeldExclusively;
  form.ui()->menuEnUpdateDriverDisk->trigger();
  EXPECT_EQ(w.h.LogLines(), QStringList{"/sim/sdb is held exclusively by another program or by the system (is a partition "
                                        "of it mounted?): close that program or unmount it first"});
  EXPECT_FALSE(w.sim->UpdateEnabled());

  form.N5Click(); // Chinese
  w.log()->clear();
  form.ui()->menuEnUpdateDriverDisk->trigger();
  EXPECT_EQ(w.h.LogLines(), QStringList{QString::fromUtf8("/sim/sdb正被另一个程序或系统独占(其分区已挂载?), 请先关闭该程序或卸载分区")});

  form.N4Click(); // English
  w.disks->refuseOpen = DiskProblem::Kind::None;
  w.log()->clear();
  w.sim->failIo = w.sim->ioCount + 4; // find, the write handshake's sector 0, the update's sector 0, then its request
  form.ui()->menuEnUpdateDriverDisk->trigger();
  EXPECT_EQ(w.h.LogLines(), (QStringList{"Fail", "/sim/sdb cannot be written"}));
}

// A listing whose slot headers cannot be read keeps the log, says why, and shows no slot of an
// earlier listing as if it had just been read.
TEST(LoaderRefusals, AListingThatCannotReadTheSlotsShowsNoOldSlots) {
  LoaderWindow w;
  TveskoispForm& form = StartWithFileInSlot(w, 0, std::vector<uint8_t>(0x400, 0x5A), "old.hex");
  form.ui()->btnFindLoader->click();
  ASSERT_TRUE(w.h.LogLines().contains("File1:Original File"));

  w.log()->setPlainText("kept");
  w.sim->failIo = w.sim->ioCount + 3; // find, handshake, then the listing's own sector 0
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(w.h.LogLines(), (QStringList{"kept", "The slots of Pindrel could not be read!!!", "/sim/sdb cannot be read"}));
  EXPECT_EQ(form.slotDescriptions[0], "");

  form.N5Click(); // Chinese; a slot header read fails half way
  w.log()->setPlainText("kept");
  w.sim->failIo = w.sim->ioCount + 3 + 6;
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(w.h.LogLines(), (QStringList{"kept", QString::fromUtf8("无法读取手持机的文件位置信息"), QString::fromUtf8("/sim/sdb无法读取")}));
}

// Over the real disk layer: a loader disk that another program holds with flock.
TEST(LoaderRefusals, ALoaderHeldByAnotherProgramIsSaidSo) {
  LoaderWindow w;
  w.h.disks = nullptr; // the scratch tree's sysfs and /dev
  LoaderSim source;
  source.writePolicy = UnlockPolicy::AlreadyEnabled;
  const LoaderSim::Sector sector0 = source.BuildSector0();
  const fs::path block = w.h.root / "sys" / "block" / "sdc";
  fs::create_directories(block / "queue");
  std::ofstream(block / "size") << 0x7D82000 / 512 << "\n";
  std::ofstream(block / "removable") << "1\n";
  std::ofstream(block / "queue" / "logical_block_size") << "512\n";
  const fs::path node = w.h.root / "dev" / "sdc";
  std::ofstream(node).close();
  fs::resize_file(node, 0x7D82000);
  {
    const int fd = ::open(node.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, sector0.data(), 512, 0), 512);
    ::close(fd);
  }
  TveskoispForm& form = w.Start();
  const int other = ::open(node.c_str(), O_RDWR);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(w.h.Find<QLineEdit>("edLoaderName")->text(), "Pindrel Not Found!!!");
  EXPECT_EQ(w.h.LogLines(), QStringList{QString::fromStdString(node.string()) + " is in use by another program"});
  ::close(other);
  form.ui()->btnFindLoader->click();
  EXPECT_EQ(w.h.Find<QLineEdit>("edLoaderName")->text(), "0A1A2A3A4A5A6A7A8A9AAABA");
}

// An upload over a file of the same name that cannot be written whole keeps that file and says so.
TEST(LoaderRefusals, AFailedUploadKeepsTheFileThatWasThere) {
  LoaderWindow w;
  const std::vector<uint8_t> data(0x1000, 0x77);
  w.StoreSlot(0, Header("quimbocf", data, "kept.hex"), data);
  TveskoispForm& form = w.Start();
  const fs::path saved = w.h.root / "kept.pcf";
  WriteBytes(saved, {1, 2, 3});

  // The file size limit makes the write fail after 0x2000 bytes, as a full disk would.
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const struct rlimit before = limit;
  limit.rlim_cur = 0x2000;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  w.Choose(w.h.root);
  w.RunOnSlot(form.ui()->bitbtnSave4Loader0, 0);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(w.h.LogLines().last().startsWith(QString::fromStdString("File:" + saved.string() + " could not be written!!! (")))
      << w.h.LogLines().last().toStdString();
  EXPECT_EQ(fs::file_size(saved), 3u) << "the old file stays";
}

// While a serial job runs, the download build does not touch the engine's image.
TEST(LoaderRefusals, NoDownloadFileIsBuiltWhileAJobRuns) {
  LoaderWindow w;
  TveskoispForm& form = w.Start();
  const fs::path bin = w.h.root / "app.bin";
  WriteBytes(bin, std::vector<uint8_t>(100, 0x42));
  w.h.Find<QCheckBox>("chkbReloadFile")->setChecked(false);
  w.h.opener.CloseGate(); // the job's port open waits: the job stays busy
  form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
  w.h.Find<QPushButton>("btnReadStm32Info")->click();
  QElapsedTimer waited; // a generous bound: a job that never opens its port fails here, it does not hang
  waited.start();
  while (w.h.opener.Opened().empty() && waited.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_FALSE(w.h.opener.Opened().empty()) << "the job never opened its port";
  ASSERT_TRUE(w.h.engine->Busy());

  EXPECT_EQ(form.DownloadFileToLoader(bin.string()), -1);
  EXPECT_EQ(w.h.LogLines().last(), "A job is running on the serial port: no download file was built");
  EXPECT_EQ(w.h.engine->imageEnd, 99u) << "not aligned";
  EXPECT_FALSE(fs::exists(w.h.root / "app.ppf"));
  w.h.opener.OpenGate();
  EXPECT_TRUE(w.h.WaitIdle());
}

} // namespace
