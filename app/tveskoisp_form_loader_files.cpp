// The loader page's file commands: the firmware upgrade into a firmware slot, the three loader
// passwords, and building a download file from a program file and sending it into a file slot, with
// the image cipher. The formats and the disk protocol live in loader/; this file runs them in order,
// asks for what the user chooses and shows the results.

#include "app/form_strings.h"
#include "app/tveskoisp_form.h"
#include "image/crc32.h"
#include "loader/download_file_builder.h"
#include "loader/download_file_sending.h"
#include "loader/dialogs/get_password_dialog.h"
#include "loader/loader_command.h"
#include "loader/loader_passwords.h"
#include "loader/upgrade_package.h"
#include "options/avr_fuse_dialog.h"
#include "options/p89lpc9xx_fuse_dialog.h"
#include "options/prog_count_dialog.h"
#include "options/stm8s_option_bytes_dialog.h"
#include "platform/wipe.h"
#include "ui_TveskoispForm.h"

#include <QApplication>

#include <cstring>

namespace {

// When the text is shorter than the prefix, substr stops at its end, so "AT" tested against
// "PIC18" compares "AT" with "PIC18" and gives false without reading past the text.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

void TveskoispForm::ConnectLoaderFileCommands() {
  connect(ui_->bitbtnLoaderUpdate, &QAbstractButton::clicked, this, &TveskoispForm::bitbtnLoaderUpdateClick);
  connect(ui_->menuEnUpdateDriverDisk, &QAction::triggered, this, &TveskoispForm::menuEnUpdateDriverDiskClick);
  QAction* const items[16] = {ui_->menuSlot1,  ui_->menuSlot2,  ui_->menuSlot3,  ui_->menuSlot4,
                              ui_->menuSlot5,  ui_->menuSlot6,  ui_->menuSlot7,  ui_->menuSlot8,
                              ui_->menuSlot9,  ui_->menuSlot10, ui_->menuSlot11, ui_->menuSlot12,
                              ui_->menuSlot13, ui_->menuSlot14, ui_->menuSlot15, ui_->menuSlot16};
  // j is captured by value because the lambda runs long after the loop has ended. It counts from
  // 0, so menuSlot1 passes 0 and menuSlot16 passes 15.
  for (uint32_t j = 0; j < 16; ++j) connect(items[j], &QAction::triggered, this, [this, j] { menuSlotClick(j); });
  connect(ui_->menuSetDecodePwd, &QAction::triggered, this, &TveskoispForm::menuSetDecodePwdClick);
  connect(ui_->menuSetAccessPwd, &QAction::triggered, this, &TveskoispForm::menuSetAccessPwdClick);
  connect(ui_->menuSetAuthorInfo, &QAction::triggered, this, &TveskoispForm::menuSetAuthorInfoClick);
}

// ---- firmware upgrade ---------------------------------------------------------------------------

void TveskoispForm::bitbtnLoaderUpdateClick() { PopUpAtTopRight(ui_->PopupMenuUpdate, ui_->bitbtnLoaderUpdate); }

void TveskoispForm::menuEnUpdateDriverDiskClick() {
  if (!BeginLoaderOperation()) return;
  LoaderOperationEnd end{loaderOperationRunning_};
  // A loader that is missing or stays locked gets no message here; a refusal with a reason is said.
  const LoaderSecrets& secrets = environment_.loaderSecrets;
  DiskProblem problem;
  if (FindLoader(Disks(), secrets, loaderInfo, loaderGeometry, &problem) == 0) {
    problem = {}; // a disk that was passed over does not matter once the loader is found
    if (LoaderEnableWrite(Disks(), secrets, loaderInfo, &problem) == 0) {
      const bool enabled = LoaderEnableUpdate(Disks(), secrets, loaderInfo, &problem) >= 0;
      ShowThreadMessage(enabled ? "Ok" : "Fail");
      if (enabled) return;
    }
  }
  if (const std::string why = LoaderRefusalText(secrets, problem, language); !why.empty()) ShowThreadMessage(why);
}

void TveskoispForm::menuSlotClick(uint32_t slot) {
  if (!BeginLoaderOperation()) return;
  // Made only after BeginLoaderOperation has said yes, so a refused click leaves the running
  // operation's flag alone. The claim covers the file dialog and the event pumping in
  // WriteFirmwareToLoader too.
  LoaderOperationEnd end{loaderOperationRunning_};
  WriteFirmwareToLoader(slot);
}

void TveskoispForm::WriteFirmwareToLoader(uint32_t slot) {
  const bool zh = language == 0;
  if (!FindAndUnlockLoader(true)) return;
  if (IsSmallModel(loaderInfo.productName)) slot = 0;
  const QString chosen =
      ChooseFile({"od1", zh ? QString::fromUtf8("选择手持机要升级的程序文件") : QString("Select Program File To Update Pindrel"),
                  zh ? QString::fromUtf8("文件格式zrf (*.zrf)") : QString("File format:zrf (*.zrf)"), {}});
  if (chosen.isEmpty()) return;
  const std::string name = S(chosen);
  ClearResultLog();
  QApplication::processEvents();
  if (!IsUpgradePackageName(name)) return;
  ShowThreadMessage((zh ? "已选择下载的文件:" : "File To Download:") + name);

  UpgradePackage package;
  switch (ReadUpgradePackage(name, package)) {
  case UpgradePackageStatus::Ok: break;
  case UpgradePackageStatus::Unreadable:
  case UpgradePackageStatus::NotAPackage: return;
  case UpgradePackageStatus::NotRegularFile:
    Say("升级包不是普通文件, 未写入手持机", "The package is not a regular file: nothing was written");
    return;
  case UpgradePackageStatus::TooLong:
    Say("升级包长度超过固件位置的容量, 未写入手持机", "The package is longer than a firmware slot: nothing was written");
    return;
  case UpgradePackageStatus::Truncated:
    Say("升级包的数据少于其长度, 未写入手持机", "The package holds less data than its length: nothing was written");
    return;
  }
  if (!UnlockFoundLoaderAgain()) return;
  slot %= loaderGeometry.fwSlotCount;
  const std::string slotText = std::to_string(slot + 1);
  {
    std::unique_ptr<DiskHandle> disk = OpenFoundLoader();
    if (!disk) return;
    if (!WriteFirmwareSlot(*disk, loaderGeometry, slot, package)) {
      ShowThreadMessage(zh ? "文件:" + name + "下载到Slot" + slotText + "出错" : "File:" + name + "Download To Slot" + slotText + "Error!!!");
      return; // no listing: it would clear this line
    }
  }
  const std::string done = zh ? "文件:" + name + "下载到Slot" + slotText + "完成" : "File:" + name + "Download To Slot" + slotText + "Ok!!!";
  if (StartsWith(loaderInfo.productName, std::string_view(kDefaultProductName, 3))) {
    ShowThreadMessage(done);
    Say("请保持按住'8'键后，将手持机上电开机，进入手持机BIOS程序管理器，选'更换程序'更换和升级手持机软件",
        "Please turn the flash loader off,then turn on with hold the key '8', enter BIOS in flash loader. Select Update System");
  } else if (IsSmallModel(loaderInfo.productName)) {
    ShowThreadMessage(done);
    Say("请按键开始更新程序", "Pls Press the Key to Update firmware");
  }
  ListLoaderSlots();
}

// ---- loader passwords ---------------------------------------------------------------------------

void TveskoispForm::menuSetDecodePwdClick() { SetLoaderPassword(kEncryptPassword, false); }
void TveskoispForm::menuSetAccessPwdClick() { SetLoaderPassword(kAccessPassword, false); }
void TveskoispForm::menuSetAuthorInfoClick() { SetLoaderPassword(kCodeProtectPassword, true); }

void TveskoispForm::SetLoaderPassword(const LoaderPasswordKind& kind, bool codeProtect) {
  if (!fmGetPassword_ || !BeginLoaderOperation()) return;
  LoaderOperationEnd end{loaderOperationRunning_};
  fmGetPassword_->language = language;
  fmGetPassword_->pwdName = language == 0 ? kind.chineseName : kind.englishName;
  if (fmGetPassword_->exec() != QDialog::Accepted) return;
  std::string password = CutLoaderPassword(fmGetPassword_->password);
  BlankPassword(fmGetPassword_->password);
  WipeOnExit<std::string> wipePassword{password};
  if (codeProtect) {
    BlankPassword(codeProtectPwd);
    codeProtectPwd = CodeProtectPasswordFrom(password);
  }
  LoaderPasswordPayload payload = PasswordPayload(codeProtect ? codeProtectPwd : password);
  WipeOnExit<LoaderPasswordPayload> wipePayload{payload};
  if (!FindAndUnlockLoader(true)) return; // codeProtectPwd stays set: files can be built offline
  std::unique_ptr<DiskHandle> disk = OpenFoundLoader();
  if (!disk) return;
  if (LoaderWritePwd(*disk, kind.tag, payload.data()) == 0) Say(kind.chineseDone, kind.englishDone);
  else Say(kind.chineseFailed, kind.englishFailed);
}

// ---- building and sending download files --------------------------------------------------------

LoaderCipherResult TveskoispForm::CipherLoaderImage(const std::string& serialText, uint8_t* data, uint32_t length) {
  // The leading :: is needed: without it the name would find this member function, whose
  // parameters differ. The data are changed in place.
  const LoaderCipherResult result =
      ::CipherLoaderImage(codeProtectPwd, serialText, data, length, environment_.loaderSecrets.cipherKeyText);
  // The choice is worked out again only for the message: data left plain by mode 4 or above get a
  // line, while a lower mode that leaves them plain passes silently. Neither stops the build; a
  // missing cipher key does.
  const LoaderCipherChoice choice = ChooseLoaderCipher(codeProtectPwd);
  // The mode digit is the password's first character: the line does not name it.
  if (result == LoaderCipherResult::LeftPlain && choice.mode >= 4)
    Say("ISP代码加密口令的模式不加密: 文件数据未加密", "ISP Code Protect Pwd is of a mode that leaves the data plain: the file is not encrypted");
  if (result == LoaderCipherResult::CipherKeyMissing)
    Say("未配置加密密钥文本(CipherKeyText), 无法加密, 未生成下载文件",
        "The cipher key text (CipherKeyText) is not configured: the file cannot be encrypted and is not built");
  return result;
}

// The loader serial edit shows the serial of a loader that is there now; without one it keeps its text.
void TveskoispForm::ShowFoundLoaderSerial() {
  // Success also replaces loaderInfo and loaderGeometry. The 24 characters shown are the length
  // that UsableLoaderSerialText asks for.
  if (FindLoader(Disks(), environment_.loaderSecrets, loaderInfo, loaderGeometry) == 0)
    ui_->edLoaderName->setText(Q(loaderInfo.id.substr(0, 24)));
}

// Reads the edit and not loaderInfo, so a typed serial allows building with no loader attached.
// The not-found text that FindAndUnlockLoader leaves in the same edit does not pass the check. An
// empty result means failure.
std::string TveskoispForm::UsableLoaderSerialText() {
  const std::string text = S(ui_->edLoaderName->text());
  if (IsLoaderSerialText(text)) return text;
  Say("手持机序列号不是24位十六进制数(请连接手持机或输入其序列号), 未生成下载文件",
      "The loader serial is not 24 hex digits (connect the loader or type its serial): no download file was built");
  return {};
}

// Picks the extra header data by the start of the chip name. Names are matched from their first
// character, so "P89LPC932" fails the "LPC" test and reaches the last branch. PIC18 and AT chips
// need a .hex file; with another type, or an unmatched chip, only the file name is filled in.
FamilySources TveskoispForm::CollectFamilySources(const std::string& fileName, std::string_view chip) {
  FamilySources sources;
  sources.programFileName = fileName;
  const bool hex = LowerExtension(fileName) == ".hex";
  if (StartsWith(chip, "PIC18") && hex) {
    ReadPic18Regions(fileName, sources);
  } else if (StartsWith(chip, "AT") && hex) {
    if (fmAvrFuse_) {
      // Must come before the two reads below, which take the packed result from the dialog.
      fmAvrFuse_->PackFuseBits();
      sources.lockBits = fmAvrFuse_->lockBits;
      sources.fuses = fmAvrFuse_->fuses;
    }
    if (ReadAvrEeprom(fileName, sources)) Say("AVR eeprom文件已装入", "EEPROM file for AVR Loaded!!!");
  } else if (StartsWith(chip, "STM32F")) {
    sources.stm32fOptionBytes = engine_.optionBytes;
  } else if (StartsWith(chip, "STM8S")) {
    if (fmSTM8SOptionBytes_) {
      fmSTM8SOptionBytes_->PackOptionBytes();
      sources.stm8sOptionImage = fmSTM8SOptionBytes_->optionBytes;
    }
  } else if (StartsWith(chip, "LPC")) {
    sources.lpcCrystalKHz = engine_.lpcCrystalKHz;
  } else if (StartsWith(chip, "P89LPC9") && fmP89LPC9xxFuse_) {
    const auto values = ParseP89Config(fmP89LPC9xxFuse_->Settings());
    // Starts as zeros, so an entry without a parsed value stays 0. The same parsed values feed the
    // header and the log line.
    std::array<uint8_t, kP89ConfigCount> bytes{};
    for (size_t i = 0; i < values.size(); ++i) bytes[i] = values[i].value;
    SetP89Sources(bytes, sources);
    ShowThreadMessage(P89ConfigLogLine(values));
  }
  return sources;
}

// Builds the download file of a program file beside it; its path, or empty (with a line where the
// user can mend something) when no file was built.
std::string TveskoispForm::BuildDownloadFile(const std::string& fileName) {
  const bool zh = language == 0;
  if (LoadProgramFile(fileName) < 1) return {};
  ShowThreadMessage(zh ? "从文件:" + fileName + "生成下载文件" : "Use File:" + fileName + "To Create Download File");
  QApplication::processEvents();

  TLoaderFileHeader header = EmptyLoaderFileHeader();
  SetDeviceName(header, S(ui_->edDeviceType->text().left(16)));
  std::memcpy(header.magic, kPlainMagic, sizeof header.magic);
  const std::string_view chip(header.deviceName, strnlen(header.deviceName, sizeof header.deviceName));
  const std::string path = DownloadFilePath(fileName);
  // The relocation and the alignment stay in the engine's image, as a later job programs it; the
  // data are a copy, so the image that the serial jobs program is never enciphered.
  std::vector<uint8_t> data;
  const bool edited = engine_.EditImage([&](ProgramImage& program) {
    RelocateStm32Binary(program, chip, fileName);
    AlignImageTo128(program);
    header.startAddress = program.imageStart;
    header.length = program.imageLength;
    header.formatMark = kFormatMark;
    header.fileCreationTime = program.fileCreationTime;
    header.fileLastWriteTime = program.fileLastWriteTime;
    SetFileName(header, program.sourceFileName);
    data = CopyImageData(program);
  });
  if (!edited) {
    Say("串口任务正在运行, 未生成下载文件", "A job is running on the serial port: no download file was built");
    return {};
  }
  if (data.empty() || header.length > kMaxDownloadLength) return {};
  FillFamilyBlocks(header, CollectFamilySources(fileName, chip));
  BuildSerialNo();
  std::memcpy(header.serialNo, &serialNoBlock, sizeof header.serialNo);
  ComputeImageDigest(data.data(), header.length, header.imageDigest);

  const LoaderSecrets& secrets = environment_.loaderSecrets;
  if (!secrets.complete()) {
    ShowThreadMessage(secrets.problem);
    return {};
  }
  ShowFoundLoaderSerial();
  const std::string serialText = UsableLoaderSerialText();
  if (serialText.empty()) return {};
  if (CipherLoaderImage(serialText, data.data(), header.length) == LoaderCipherResult::CipherKeyMissing) return {};
  ShowFoundLoaderSerial();
  if (S(ui_->edLoaderName->text()) != serialText) {
    Say("生成下载文件时手持机已更换, 未生成下载文件", "Another loader was attached while the file was built: no download file was built");
    return {};
  }
  const uint32_t progCount = ProgCountFromText(fmProgCount_ ? fmProgCount_->CountText() : std::string());
  std::array<uint8_t, 20> countPassword = ProgCountPasswordBytes(fmProgCount_ ? fmProgCount_->PasswordText() : std::string());
  WipeOnExit<std::array<uint8_t, 20>> wipeCountPassword{countPassword};
  SetCountFields(header, progCount, countPassword, LoaderSerialFromText(serialText), secrets.countSalt.data());
  header.crc32 = Crc32(data.data(), header.length);
  std::string why;
  if (!WriteDownloadFile(path, header, data, &why)) {
    ShowThreadMessage((zh ? "无法写入文件:" : "Cannot write file:") + path + " (" + why + ")");
    return {};
  }
  ShowThreadMessage((zh ? "生成了文件:" : "Created File:") + path);
  return path;
}

int TveskoispForm::SendDownloadFile(const std::string& path) {
  const bool zh = language == 0;
  DownloadFileBytes file;
  switch (ReadDownloadFile(path, file)) {
  case DownloadFileStatus::Ok: break;
  case DownloadFileStatus::Unreadable:
    ShowThreadMessage((zh ? "无法读取文件, 未下载:" : "The file cannot be read, not downloaded:") + path);
    return -1;
  case DownloadFileStatus::NotDownloadFile:
    ShowThreadMessage((zh ? "不是下载文件(文件头不是quimbopf或quimbocf), 未下载:"
                          : "Not a download file (its header is neither quimbopf nor quimbocf), not downloaded:") +
                      path);
    return -1;
  case DownloadFileStatus::NotRegularFile:
    ShowThreadMessage((zh ? "不是普通文件, 未下载:" : "Not a regular file, not downloaded:") + path);
    return -1;
  case DownloadFileStatus::TooLong:
    ShowThreadMessage((zh ? "文件数据超过一个文件位置的容量, 未下载:" : "The file is longer than a slot, not downloaded:") + path);
    return -1;
  case DownloadFileStatus::Truncated:
    ShowThreadMessage((zh ? "文件数据少于文件头所写的长度, 未下载:" : "The file holds less data than its header's length, not downloaded:") +
                      path);
    return -1;
  }
  if (!FindAndUnlockLoader(true)) return -1;
  const uint32_t slot = slotIndex % loaderGeometry.fileSlotCount;
  std::unique_ptr<DiskHandle> disk = OpenFoundLoader();
  if (!disk) return -1;
  const SlotWriteResult written = WriteDownloadFileToSlot(
      *disk, loaderGeometry, slot, file, [this] { Say("正下载文件到手持机中...", "Downloading to Pindrel!!!"); },
      [] { QApplication::processEvents(); });
  disk.reset();
  if (written != SlotWriteResult::Ok) {
    ShowThreadMessage(zh ? "文件:" + path + "下载出错" : "File:" + path + "Download Error!!!");
    return -1;
  }
  ShowThreadMessage(zh ? "文件:" + path + "下载完成" : "File:" + path + "Download Ok!!!");
  return 0;
}

// The caller must already hold the loader claim, as both callers do; claiming again here would be
// refused as busy.
int TveskoispForm::DownloadFileToLoader(const std::string& fileName) {
  StoreStm32OptionBytes();
  ClearResultLog();
  QApplication::processEvents();
  // A ready download file is sent as it is: the chip, options and code protect password now set in
  // the form have no effect on it.
  if (IsDownloadFileName(fileName)) {
    ShowThreadMessage((language == 0 ? "已选择下载的文件:" : "File To Download:") + fileName);
    return SendDownloadFile(fileName);
  }
  const std::string path = BuildDownloadFile(fileName);
  return path.empty() ? -1 : SendDownloadFile(path);
}
