// The loader page: finding the Pindrel loader and listing its slots, the slot menu and its four
// operations, and programming from the loader. The disk protocol lives in loader/; this file shows
// its results and runs the waits, which pump the window's events.

#include "app/form_strings.h"
#include "app/tveskoisp_form.h"
#include "image/byte_order.h"
#include "loader/loader_command.h"
#include "loader/loader_file_header.h"
#include "loader/slot_operations.h"
#include "platform/private_file.h"
#include "ui_TveskoispForm.h"

#include <QApplication>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextCursor>

void TveskoispForm::ConnectLoaderControls() {
  connect(ui_->btnFindLoader, &QAbstractButton::clicked, this, &TveskoispForm::btnFindLoaderClick);
  connect(ui_->bitbtnSave4Loader0, &QAbstractButton::clicked, this, &TveskoispForm::bitbtnSave4Loader0Click);
  connect(ui_->bitbtnOpen2Loader0, &QAbstractButton::clicked, this, &TveskoispForm::bitbtnOpen2Loader0Click);
  connect(ui_->bitbtnClear0, &QAbstractButton::clicked, this, &TveskoispForm::bitbtnClear0Click);
  connect(ui_->bitbtnCipherInLoader0, &QAbstractButton::clicked, this, &TveskoispForm::bitbtnCipherInLoader0Click);
  connect(ui_->PopupMenuFileIndex, &QMenu::triggered, this, &TveskoispForm::menuitemFile11Click);
  connect(ui_->btnDownAndProgAndRun, &QAbstractButton::clicked, this, &TveskoispForm::btnDownAndProgAndRunClick);
}

DiskSet& TveskoispForm::Disks() {
  if (environment_.disks) return *environment_.disks;
  if (!systemDisks_) systemDisks_ = std::make_shared<LinuxDiskSet>();
  return *systemDisks_;
}

Clock& TveskoispForm::LoaderClock() { return environment_.loaderClock ? *environment_.loaderClock : systemClock_; }

bool TveskoispForm::BeginLoaderOperation() {
  if (!loaderOperationRunning_) return loaderOperationRunning_ = true;
  const QString busy = QString::fromUtf8(language == 0 ? "手持机正忙，请等上一个操作结束" : "Pindrel is busy: wait until the running operation ends");
  QTextDocument* doc = ui_->memoResult->document();
  if (doc->isEmpty()) {
    ui_->memoResult->appendPlainText(busy);
    return false;
  }
  // Above the running operation's last line: its counter and progress lines replace the last line,
  // which must still be theirs.
  QTextCursor cursor(doc->lastBlock());
  cursor.beginEditBlock();
  cursor.insertBlock();
  cursor.movePosition(QTextCursor::PreviousBlock);
  cursor.insertText(busy);
  cursor.endEditBlock();
  return false;
}

bool TveskoispForm::FindAndUnlockLoader(bool withLine) {
  DiskProblem problem;
  const LoaderSecrets& secrets = environment_.loaderSecrets;
  if (FindLoader(Disks(), secrets, loaderInfo, loaderGeometry, &problem) == 0) {
    problem = {}; // a disk that was passed over does not matter once the loader is found
    if (LoaderEnableWrite(Disks(), secrets, loaderInfo, &problem) == 0) return true;
  }
  ui_->edLoaderName->setText(QString::fromUtf8(language == 0 ? "未找到手持机" : "Pindrel Not Found!!!"));
  if (withLine) Say("未找到手持机", "Pindrel Not Found!!!");
  if (const std::string why = LoaderRefusalText(secrets, problem, language); !why.empty()) ShowThreadMessage(why);
  return false;
}

bool TveskoispForm::UnlockFoundLoaderAgain() {
  DiskProblem problem;
  if (LoaderEnableWrite(Disks(), environment_.loaderSecrets, loaderInfo, &problem) == 0) return true;
  if (!problem.empty()) ShowThreadMessage(DiskProblemText(problem, language));
  return false;
}

std::unique_ptr<DiskHandle> TveskoispForm::OpenFoundLoader() {
  DiskProblem problem;
  std::unique_ptr<DiskHandle> disk = OpenLoader(Disks(), loaderInfo, &problem);
  if (!disk && !problem.empty()) ShowThreadMessage(DiskProblemText(problem, language));
  return disk;
}

void TveskoispForm::btnFindLoaderClick() {
  if (!BeginLoaderOperation()) return;
  LoaderOperationEnd end{loaderOperationRunning_};
  ListLoaderSlots();
}

void TveskoispForm::ListLoaderSlots() {
  if (!FindAndUnlockLoader()) {
    for (uint32_t i = 0; i < loaderGeometry.fileSlotCount && i < kMaxFileSlots; ++i) slotDescriptions[i].clear();
    return;
  }
  ui_->edLoaderName->setText(Q(loaderInfo.id.substr(0, 24)));
  const uint32_t count = std::min(loaderGeometry.fileSlotCount, kMaxFileSlots);
  DiskProblem problem;
  if (ReadLoaderSlotHeaders(Disks(), loaderInfo, loaderGeometry, slotHeaders, &problem) != 0) {
    // Headers from an earlier listing would be shown as if just read: the log keeps what it held
    // and says why no listing follows.
    for (uint32_t i = 0; i < count; ++i) slotDescriptions[i].clear();
    Say("无法读取手持机的文件位置信息", "The slots of Pindrel could not be read!!!");
    if (!problem.empty()) ShowThreadMessage(DiskProblemText(problem, language));
    return;
  }
  for (uint32_t i = 0; i < count; ++i)
    DescribeSlotFile(slotHeaders.slotHeaderPart1[i], slotHeaders.slotHeaderPart2[i], slotDescriptions[i], language);
  ClearResultLog();
  for (const std::string& line : LoaderListingLines(loaderInfo, slotDescriptions, count, language))
    ui_->memoResult->appendPlainText(Q(line));
  // The listing starts with an empty line, and the view shows its top.
  QTextCursor cursor(ui_->memoResult->document());
  cursor.movePosition(QTextCursor::Start);
  cursor.insertBlock();
  cursor.movePosition(QTextCursor::Start);
  ui_->memoResult->setTextCursor(cursor);
  ui_->memoResult->ensureCursorVisible();
}

// ---- the slot menu --------------------------------------------------------------------------------

void TveskoispForm::PopUpSlotMenu(uint32_t op) {
  pendingSlotOp = op;
  // The same place for all four buttons: the top right corner of the upload button.
  const QPushButton* anchor = ui_->bitbtnSave4Loader0;
  const QPoint corner(anchor->x() + anchor->width(), anchor->y());
  ui_->PopupMenuFileIndex->popup(anchor->parentWidget()->mapToGlobal(corner));
}

void TveskoispForm::bitbtnSave4Loader0Click() { PopUpSlotMenu(0); }
void TveskoispForm::bitbtnOpen2Loader0Click() { PopUpSlotMenu(1); }
void TveskoispForm::bitbtnClear0Click() { PopUpSlotMenu(2); }
void TveskoispForm::bitbtnCipherInLoader0Click() { PopUpSlotMenu(3); }

void TveskoispForm::menuitemFile11Click(QAction* item) {
  const int position = int(ui_->PopupMenuFileIndex->actions().indexOf(item));
  if (position < 0) return;
  // While an operation waits in its event loop its slot stays what it was: a download and the
  // StartIsp after it read slotIndex at different times.
  if (loaderOperationRunning_) {
    BeginLoaderOperation(); // says that the loader is busy
    return;
  }
  slotIndex = uint32_t(position);
  RunSlotOp(pendingSlotOp);
}

void TveskoispForm::RunSlotOp(uint32_t op) {
  if (op > 3 || !BeginLoaderOperation()) return;
  LoaderOperationEnd end{loaderOperationRunning_};
  switch (op) {
  case 0: UploadSlotToFile(); break;
  case 1: SelectFileForLoader(); break;
  case 2: ClearSlot(); break;
  case 3: CipherInLoader(); break;
  }
}

bool TveskoispForm::RefuseSmallModel() {
  if (!IsSmallModel(loaderInfo.productName)) return false;
  QMessageBox::information(this, "plev Type", "No Uploader Allowed", QMessageBox::Ok);
  return true;
}

// ---- the operations -------------------------------------------------------------------------------

void TveskoispForm::SelectFileForLoader() {
  const QString chosen = ChooseProgramFile("选择要下载到手持机的文件", "Select Program File To DownLoad to Pindrel");
  if (chosen.isEmpty()) return;
  // The listing clears the log: after a failure the failure line stays what the user sees.
  if (DownloadFileToLoader(S(chosen)) == 0) ListLoaderSlots();
}

void TveskoispForm::UploadSlotToFile() {
  if (!FindAndUnlockLoader() || RefuseSmallModel()) return;
  const bool zh = language == 0;
  const QString folder = ChooseFile(
      {"SelectDirectory", zh ? QString::fromUtf8("选择保存文件夹") : QString("select folder to save file..."), {}, Q(uploadFolder)});
  if (folder.isEmpty()) return;
  uploadFolder = S(folder);
  if (!UnlockFoundLoaderAgain()) return;

  const uint32_t slot = slotIndex % loaderGeometry.fileSlotCount;
  UploadedSlot read;
  {
    std::unique_ptr<DiskHandle> disk = OpenFoundLoader();
    if (!disk) return;
    ReadSlot(*disk, loaderGeometry, slot, read, [] { QApplication::processEvents(); });
  }
  switch (CheckUploadedSlot(read)) {
  case UploadCheck::Ok: break;
  case UploadCheck::NotDownloadFile: return;
  case UploadCheck::TooLong:
    ShowThreadMessage(std::string(zh ? "文件长度超出文件位置, 禁止上传: " : "File length exceeds the slot, No Upload Allowed: ") +
                      std::to_string(read.Length()));
    return;
  case UploadCheck::CrcError: Say("文件CRC错误!!!", "CRC check sum Error!!!"); return;
  case UploadCheck::DigestError: Say("文件MD值错误!!!禁止上传", "MD check sum Error!!!No Upload Allowed"); return;
  }
  const std::string path = uploadFolder + "/" + UploadFileName(read, slot);
  // Whole or not at all: a file of that name that stood there stays when the new one cannot be written.
  std::vector<uint8_t> bytes = read.header;
  bytes.insert(bytes.end(), read.data.begin(), read.data.begin() + std::ptrdiff_t(read.Length()));
  std::string why;
  if (!ReplaceFile(path, bytes, &why))
    ShowThreadMessage((zh ? "文件:" : "File:") + path + (zh ? "写入失败 (" : " could not be written!!! (") + why + ")");
  else ShowThreadMessage((zh ? "文件:" : "File:") + path + (zh ? "上载完成" : "Upload Ok!!!"));
}

void TveskoispForm::ClearSlot() {
  if (!FindAndUnlockLoader()) return;
  const uint32_t slot = slotIndex % loaderGeometry.fileSlotCount;
  ClearResultLog();
  int failed = 0;
  {
    std::unique_ptr<DiskHandle> disk = OpenFoundLoader();
    if (!disk) return;
    failed = ClearSlotSectors(*disk, loaderGeometry, slot, [this](uint32_t k, int failedSoFar) {
      if (k == 0) {
        if (failedSoFar) Say("清除文件头信息失败", "Erase FileHeader Info Failed!!!");
        else Say("清除文件头信息", "Erase FileHeader Info Ok!!!");
        QApplication::processEvents();
        Say("正清除文件内容", "Eraseing FileHeader Info!!!");
      }
      DeleteLastResultLine();
      ShowThreadMessage((language == 0 ? "正清除文件内容" : "Eraseing FileHeader Info!!!") + std::to_string(k));
      QApplication::processEvents();
    });
  }
  const std::string n = std::to_string(slot);
  if (failed != 0) {
    // No listing: it would clear this line and show the slot as if it were erased.
    ShowThreadMessage(language == 0 ? "清除文件:" + n + " 失败, " + std::to_string(failed) + "个扇区未写入"
                                    : "Erase File:" + n + " Failed!!! " + std::to_string(failed) + " sectors not written");
    return;
  }
  ShowThreadMessage(language == 0 ? "清除文件:" + n + " 完成" : "Erase File:" + n + " Ok!!!");
  ListLoaderSlots();
}

// "CipherFile" (payload 2) or "StartIsp" (payload 0) for the slot; false when it could not be sent,
// so that no wait reports work that never started.
bool TveskoispForm::SendWorkCommand(bool startIsp, uint32_t slot) {
  std::unique_ptr<DiskHandle> disk = OpenFoundLoader();
  if (!disk) return false;
  uint8_t payload[kWorkPayloadBytes] = {};
  PutLE32(payload, startIsp ? 0 : 2);
  const int sent = startIsp ? LoaderStartIsp(*disk, slot, payload) : LoaderCipherFile(*disk, slot, payload);
  if (sent != 0) Say("手持机命令发送失败", "The command could not be sent to Pindrel!!!");
  return sent == 0;
}

// Polls until the same loader (same serial) is back after it went away; the found record then
// replaces loaderInfo. False when the wait gave up or the window is closing.
bool TveskoispForm::WaitForLoaderWork(const char* chineseCounter, const char* englishCounter, int limit) {
  const std::string started = loaderInfo.id;
  const WaitOutcome outcome = WaitForLoaderBack(
      LoaderClock(), limit,
      [&](int i) {
        DeleteLastResultLine();
        const std::string seconds = std::to_string(i / 10);
        ShowThreadMessage(language == 0 ? chineseCounter + seconds + "秒" : englishCounter + seconds);
        QApplication::processEvents();
      },
      [&] {
        TDiskInfo found = loaderInfo;
        LoaderGeometry geometry = loaderGeometry;
        if (FindLoader(Disks(), environment_.loaderSecrets, found, geometry, nullptr, &started) != 0) return LoaderProbe::Absent;
        loaderInfo = found;
        loaderGeometry = geometry;
        return LoaderProbe::Back;
      },
      [this] { return abortFlag; });
  return outcome == WaitOutcome::Back;
}

void TveskoispForm::CipherInLoader() {
  if (!FindAndUnlockLoader() || RefuseSmallModel()) return;
  ClearResultLog();
  if (!SendWorkCommand(false, slotIndex % loaderGeometry.fileSlotCount)) return;
  Say("开始加解密操作", "Start encryption/decryption!!!");
  if (!WaitForLoaderWork("加解密操作已进行", "encryption/decryption doing", 300)) return;
  Say("加解密操作已完成", "Encryption/decryption Complete!!!");
  ListLoaderSlots();
}

void TveskoispForm::btnDownAndProgAndRunClick() {
  if (!BeginLoaderOperation()) return;
  LoaderOperationEnd end{loaderOperationRunning_};
  if (!FindAndUnlockLoader()) return;
  if (!IsSmallModel(loaderInfo.productName)) {
    // A download that was tried and failed must not start ISP: the loader would program the slot's old
    // file. A file chosen in the dialog that could not be loaded counts as tried; a cancel does not.
    bool failed = false;
    if (ui_->edFileName->text().isEmpty()) {
      loadFailureText_.clear();
      bitbtnOpenFileClick();
      failed = ui_->edFileName->text().isEmpty() && !loadFailureText_.isEmpty();
    }
    if (!failed && !ui_->edFileName->text().isEmpty()) failed = DownloadFileToLoader(S(ui_->edFileName->text())) != 0;
    if (failed) {
      Say("下载失败, 未启动在线编程", "Download failed: ISP not started");
      return;
    }
  } else {
    Say("plev型不下载只烧录", "Only program,No download for plev type!!!");
  }
  if (!SendWorkCommand(true, slotIndex % loaderGeometry.fileSlotCount)) return;
  Say("开始在线编程操作", "Start ISP download!!!");
  Say("在线编程操作已进行0秒", "ISP downloading0");
  if (!WaitForLoaderWork("在线编程操作已进行", "ISP downloading", 1800)) return;
  loaderInfo.execResult[63] = 0;
  ShowThreadMessage((language == 0 ? "执行结果:" : "ExecResult:") + ExecResultText(loaderInfo));
  Say("在线编程操作已完成", "ISP download Complete!!!");
}
