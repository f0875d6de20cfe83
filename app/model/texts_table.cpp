/*
 * Holds the main window's texts in Chinese and English and picks between them by a language
 * number, 0 for Chinese and anything else for English. TextTable hands out the rows with both
 * languages in them, and applying them to the controls is left to the caller. The reset wiring
 * list has a table of its own behind WiringItems. NormalisedLanguage makes the language number
 * from the stored choice, or from the locale name through SystemDefaultLanguage when no choice is
 * stored. The tables are constant and live as long as the program, so the spans stay valid and the
 * functions can be called in any order.
 */
#include "app/model/texts_table.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace {

// The web address as a literal, so that the rows below can join it at compile time.
#define WEB_ADDRESS QUIMBO_WEB_ADDRESS

// Short names for the targets, to keep the rows readable. A control can have several rows with
// different targets: cbSTMWriteOption has one for its caption and one for its hint.
constexpr auto kCaption = TextTarget::Caption;
// Used for entries that are menus themselves, such as N1 and menuHelp; the single commands inside
// them use kCaption.
constexpr auto kMenuTitle = TextTarget::MenuTitle;
// Four rows have this target, one for each page index from 0 to 3 that ReadSettings accepts for
// PageControl1Index.
constexpr auto kPageTitle = TextTarget::PageTitle;
constexpr auto kHint = TextTarget::Hint;
// Stands for a whole list at once. Its one row, for cbRtsDtrUsage, carries no texts because two
// text fields cannot hold the list; they come from WiringItems.
constexpr auto kItems = TextTarget::Items;
// Sets a single entry, and here the third field of the row is its index: rgLpcEraseAllBlock has
// one row for item 0 and one for item 1. With the other targets that field is 0 and has no
// meaning.
constexpr auto kItem = TextTarget::Item;

// {control, what is set, item, Chinese, English}
constexpr TextRow kRows[] = {
    {"N1", kMenuTitle, 0, "系统", "System"},
    {"menuUseRamIsp", kCaption, 0, "使用RamIsp", "Use RamIsp"},
    {"N6", kCaption, 0, "退出", "exit"},
    {"menuGetNewVersion", kCaption, 0, "从" WEB_ADDRESS "下载新版本", "GetNewVersionFrom " WEB_ADDRESS},
    {"menuHelp", kMenuTitle, 0, "帮助", "Help"},
    {"menuBBS", kCaption, 0, "ISP相关帮助(论坛)", "Help For ISP(forum)"},
    {"N10", kCaption, 0, "关于...", "About..."},
    {"N2", kCaption, 0, "显示浮动帮助信息", "Hint tips"},
    {"DB91", kCaption, 0, "显示DB9串口管脚图", "DB9 Serial Port Info"},
    {"menuLoaderHelp", kCaption, 0, "手持程序下载机使用手册", "Manual For HandHeld Flash Loader"},
    {"menuEnumPort", kCaption, 0, "搜索串口", "EnumPort"},
    {"menuWeb", kCaption, 0, WEB_ADDRESS " 免费软件 脱机/离线编程器",
     WEB_ADDRESS " Free SW,HandHeld ISP Programmer"},
    {"gbFileName", kCaption, 0, "程序文件：", "Program File:"},
    {"chkbReloadFile", kCaption, 0, "编程前重装文件", "Auto Reload Before Program"},
    {"MenuUseRadivAdim", kCaption, 0, "与radivadi串口调试配合", "cooperate with radivadi"},
    {"cbSTMExecAfterFlash", kCaption, 0, "编程后执行", "Run After ISP complete"},
    {"cbVerify", kCaption, 0, "校验", "Verify"},
    {"cbRtsDtrUsage", kItems, 0, "", ""}, // texts: kWiringTexts
    {"cbRtsDtrUsage", kHint, 0, "选择串口RTS和DTR控制线的用法,相信可以找到适合您硬件接线的选项",
     "Use RTS&DTR to reset mcu or/and select enter ISP"},
    {"btnReadStm32Info", kCaption, 0, "读STM32F器件信息(R)", "Read Chip Info(R)"},
    {"btnReadStm32Info", kHint, 0, "", ""},
    {"btnStartSTM32ISP", kCaption, 0, "开始编程(P)", "Start ISP(P)"},
    {"btnStartSTM32ISP", kHint, 0, "", ""},
    {"btnSTM32Erase", kCaption, 0, "擦除,消除读保护(Z)", "Erase Chip(Z)"},
    {"btnSTM32Erase", kHint, 0, "擦除全部内容，消除读保护！！！", "Erase Chip,Disable Read Protect!!!"},
    {"cbSTMWriteOption", kCaption, 0, "编程到FLASH时写选项字节", "Program OptionBytes when ISP"},
    {"cbSTMWriteOption", kHint, 0, "", ""},
    {"gbOptionBytes", kCaption, 0, "选项字节区:", "Option Bytes:"},
    {"lbOptionBytesReadProtect", kCaption, 0, "读保护:", "RDP:"},
    {"lbOptionBytesReadProtect", kHint, 0, "设为A5解除读保护，其余值使能读保护,地址0x1FFFF800",
     "equ A5 disable RDP,others value enable RDP,Add:0x1FFFF800"},
    {"lbOptionBytesWriteProtect", kCaption, 0, "写保护:", "WRPs:"},
    {"lbOptionBytesWriteProtect", kHint, 0, "顺序为WRP3-WRP0,每bit保护4k字节.",
     "WRP3-WRP0,one bit protect 4kBytes."},
    {"lbOptionBytesUSER", kCaption, 0, "硬件选项:", "HW Options:"},
    {"lbOptionBytesUSER", kHint, 0, "bit0软狗(1)硬狗(0),bit1视STOP为RESET(0),bit2视Standby为RESET",
     "Software IWDG(bit0==1)Hardware IWDG(bit0==0);bit1==0 take STOP as RESET;bit2==0 take STANDY as RESET;Add:0x1FFFF802"},
    {"lbOptionBytesData", kCaption, 0, "用户数据0-1", "Data0-1"},
    {"lbOptionBytesData", kHint, 0, "自由使用,字节地址分别为0x1FFFF804和0x1FFFF806",
     "Free for User define,Add:0x1FFFF804 0x1FFFF806"},
    {"medSTMRDP", kHint, 0, "设为A5解除读保护，其余值使能读保护,地址0x1FFFF800",
     "equ A5 disable RDP,others value enable RDP,Add:0x1FFFF800"},
    {"medSTMWRP3", kHint, 0, "0x1FFFF80E,保护96K-128K/512K", "0x1FFFF80E,protect 96K-128K/512K"},
    {"medSTMWRP2", kHint, 0, "0x1FFFF80C,保护64K-96K", "0x1FFFF80C,protect 64K-96K"},
    {"medSTMWRP1", kHint, 0, "0x1FFFF80A,保护32K-64K", "0x1FFFF80A,protect 32K-64K"},
    {"medSTMWRP0", kHint, 0, "0x1FFFF808,保护0K-32K", "0x1FFFF808,protect 0K-32K"},
    {"medSTMUSER", kHint, 0, "bit0软狗(1)硬狗(0),bit1视STOP为RESET(0),bit2视Standby为RESET(0),地址为0x1FFFF802",
     "Software IWDG(bit0==1)Hardware IWDG(bit0==0);bit1==0 take STOP as RESET;bit2==0 take STANDY as RESET;Add:0x1FFFF802"},
    {"medSTMDATA1", kHint, 0, "字节地址为0x1FFFF806,可自由使用", "Add:0x1FFFF806,Free for User define"},
    {"medSTMDATA0", kHint, 0, "字节地址为0x1FFFF804,可自由使用", "Add:0x1FFFF804,Free for User define"},
    {"btnSettingGuide", kCaption, 0, "设定选项字节等", "Setting(OptionBytes...)"},
    {"menuFuseSetting", kMenuTitle, 0, "熔丝/选项等设定", "Fuse/Option Setting"},
    {"menuFuseSetting", kHint, 0, "设定下载文件使用的选项、熔丝等",
     "Fuse/Options Settings,any file to download will use those setting"},
    {"btnAdvance", kCaption, 0, "高级设置", "AdvanceSetting"},
    {"btnSetting", kCaption, 0, "设置", "Setting"},
    {"menuSerialNo", kCaption, 0, "自动增量设定", "AutoIncrement Setting"},
    {"menuSerialNo", kHint, 0, "设定下载文件使用的自动增量序列号", "Setting for AutoIncrement"},
    {"menuSTM32FSettingOptions", kCaption, 0, "STM32选项设置", "STM32 OptionBytes Setting"},
    {"menuAvrFuseSetting", kCaption, 0, "AVR 8位机熔丝设置", "AVR 8bit MCU Fuse Setting"},
    {"menuSTM8SOptionSetting", kCaption, 0, "STM8S选项设置", "STM8S OptionBytes Setting"},
    {"menuP89LPC9xxSetting", kCaption, 0, "P89LPC9xx选项设置", "P89LPC9xx Setting"},
    {"groupUseVeskoIAP", kCaption, 0, "使用veskoIAP:", "use veskoIAP:"},
    {"groupBurnVeskoIAP", kCaption, 0, "初始化烧录veskoIAP到芯片中:",
     "Program veskoIAP to chip,whit application together:"},
    {"btnDownThroughIAP", kCaption, 0, "通过IAP烧录应用程序(P)", "Program Application Through IAP(P)"},
    {"btnConnectIAP", kCaption, 0, "连接IAP(R)", "Connect IAP(C)"},
    {"btnIAPHelp", kCaption, 0, "获取使用帮助", "Get help"},
    {"btnBurnIAP", kCaption, 0, "用ISP烧录IAP引导程序和应用程序(I)", "Program veskoIAP use ISP(I)"},
    {"lbAllowIAPPassword", kCaption, 0, "允许IAP写片的用户密码(最长20字符):",
     "The veskoIAP Access Key(20 character MAX):"},
    {"lbLPCCrystal", kCaption, 0, "LPC2xxx的晶振频率：", "LPC2xxx Crystal Frequency:"},
    {"btnLPCReadChip", kCaption, 0, "读Lpc器件信息(R)", "Read Chip IDs(R)"},
    {"btnLPCProgram", kCaption, 0, "开始编程(P)", "Program(P)"},
    {"btnLPCErase", kCaption, 0, "全擦除Lpc器件(Z)", "Erase Chip(Z)"},
    {"rgLpcEraseAllBlock", kItem, 0, "根据需要擦除块", "Erase Block When Need"},
    {"rgLpcEraseAllBlock", kItem, 1, "编程前擦除全部块", "Erase All Block+CRP"},
    {"rgLpc1FC", kCaption, 0, "设置0x1fc加密字：", "Set 0x1fc CRP:"},
    {"btnFindLoader", kCaption, 0, "搜索手持机", "Find Loader"},
    {"btnFindLoader", kHint, 0, "察看是否有手持万用在线编程机接到计算机？",
     "Seek for HandHeld Flash Loader connected to PC"},
    {"bitbtnLoaderUpdate", kCaption, 0, "升级手持机", "Update Loader"},
    {"bitbtnLoaderUpdate", kHint, 0, "如果你有厂家提供的升级包(.zrf格式文件)，可下载到手持机，获得最新的软件功能!!!",
     "Update Firmware of Flash Loader, Get Addon Function!!!"},
    {"menuSlot1", kCaption, 0, "位置1", "Slot1"},
    {"menuSlot2", kCaption, 0, "位置2", "Slot2"},
    {"menuSlot3", kCaption, 0, "位置3", "Slot3"},
    {"menuSlot4", kCaption, 0, "位置4", "Slot4"},
    {"menuSlot5", kCaption, 0, "位置5", "Slot5"},
    {"menuSlot6", kCaption, 0, "位置6", "Slot6"},
    {"menuSlot7", kCaption, 0, "位置7", "Slot7"},
    {"menuSlot8", kCaption, 0, "位置8", "Slot8"},
    {"menuSlot9", kCaption, 0, "位置9", "Slot9"},
    {"menuSlot10", kCaption, 0, "位置10", "Slot10"},
    {"menuSlot11", kCaption, 0, "位置11", "Slot11"},
    {"menuSlot12", kCaption, 0, "位置12", "Slot12"},
    {"menuSlot13", kCaption, 0, "位置13", "Slot13"},
    {"menuSlot14", kCaption, 0, "位置14", "Slot14"},
    {"menuSlot15", kCaption, 0, "位置15", "Slot15"},
    {"menuSlot16", kCaption, 0, "位置16", "Slot16"},
    {"menuEnUpdateDriverDisk", kCaption, 0, "允许写驱动U盘,以更新软件", "Enable Update DrvDisk"},
    {"bitbtnSelectDevice", kCaption, 0, "选择芯片型号", "Select Chip Type"},
    {"bitbtnSelectDevice", kHint, 0, "选择下载的文件对应烧录的芯片型号",
     "Select what chip the file will program to..."},
    {"menuitemFile11", kCaption, 0, "文件1", "File1"},
    {"menuitemFile21", kCaption, 0, "文件2", "File2"},
    {"menuitemFile31", kCaption, 0, "文件3", "File3"},
    {"menuitemFile41", kCaption, 0, "文件4", "File4"},
    {"menuitemFile51", kCaption, 0, "文件5", "File5"},
    {"menuitemFile61", kCaption, 0, "文件6", "File6"},
    {"menuitemFile71", kCaption, 0, "文件7", "File7"},
    {"menuitemFile81", kCaption, 0, "文件8", "File8"},
    {"menuitemFile91", kCaption, 0, "文件9", "File9"},
    {"menuitemFile101", kCaption, 0, "文件10", "File10"},
    {"menuitemFile111", kCaption, 0, "文件11", "File11"},
    {"menuitemFile121", kCaption, 0, "文件12", "File12"},
    {"menuitemFile131", kCaption, 0, "文件13", "File13"},
    {"menuitemFile141", kCaption, 0, "文件14", "File14"},
    {"menuitemFile151", kCaption, 0, "文件15", "File15"},
    {"menuitemFile161", kCaption, 0, "文件16", "File16"},
    {"menuPasswordSetting", kMenuTitle, 0, "设置各种口令", "Set Passwords"},
    {"menuPasswordSetting", kHint, 0, "设置的口令将用于STM32F的IAP下载", "Set passwords use for STM32F IAP"},
    {"menuSetAccessPwd", kCaption, 0, "IAP存取口令", "IAP Access Password"},
    {"menuSetDecodePwd", kCaption, 0, "IAP加密口令", "IAP Encrypt Password"},
    {"menuSetAuthorInfo", kCaption, 0, "ISP代码加密口令", "ISP Code Protect Pwd"},
    {"menuSetProgCount", kCaption, 0, "下载文件编程次数设置", "ProgramCount Setting"},
    {"bitbtnSave4Loader0", kCaption, 0, "上传到PC", "UpLoadToPC"},
    {"bitbtnSave4Loader0", kHint, 0, "将手持万用在线编程机的代码文件上载到PC机，以便保存。",
     "Save code files In DodezOvuvor to PC"},
    {"bitbtnOpen2Loader0", kCaption, 0, "下到手持机", "Download"},
    {"bitbtnOpen2Loader0", kHint, 0, "下载代码文件到手持机，进行ISP和IAP",
     "Open Code Files to download to DodezOvuvor"},
    {"bitbtnClear0", kCaption, 0, "清除该文件", "ClearFile"},
    {"bitbtnClear0", kHint, 0, "清除手持万用在线编程机中的这个文件", "Erase a file In DodezOvuvor"},
    {"bitbtnCipherInLoader0", kCaption, 0, "IAP加密该文件", "EncryptFile"},
    {"bitbtnCipherInLoader0", kHint, 0, "加密手持万用在线编程机中该文件，以便进行IAP",
     "Encrypt This File,Must do it to begin IAP"},
    {"btnDownAndProgAndRun", kCaption, 0, "联机烧录", "Start Isp"},
    {"btnDownAndProgAndRun", kHint, 0, "联机烧录", "Start Isp"},
    {"gbFilesInLoader", kCaption, 0, "手持机中的文件:", "Files In Pindrel:"},
    {"tsPindrel", kPageTitle, 0, "手持万用编程机", "HandHeld Pindrel"},
    {"tsSTMISP", kPageTitle, 0, "STMISP", "STM ISP"},
    {"tsSTMIAPFree", kPageTitle, 0, "免费STMIAP", "Free STM IAP"},
    {"tsNXPISP", kPageTitle, 0, "LPC2xxxISP", "LPC2xxxISP"},
};

#undef WEB_ADDRESS

// The wiring items of cbRtsDtrUsage by item index; the order is that of kResetWirings.
constexpr std::array<std::string_view, kWiringItemCount> kWiringTexts[2] = {{
    "不使用RTS和DTR",
    "DTR的低电平(<-3V)复位,不用RTS",
    "DTR的低电平复位,RTS低电平进BootLoader",
    "DTR的低电平复位,RTS高电平进BootLoader",
    "DTR的高电平(>+3V)复位,不用RTS",
    "DTR的高电平复位,RTS低电平进BootLoader",
    "DTR的高电平复位,RTS高电平进BootLoader",
    "RTS的低电平(<-3V)复位,不用DTR",
    "RTS的低电平复位,DTR低电平进BootLoader",
    "RTS的低电平复位,DTR高电平进BootLoader",
    "RTS的高电平(>+3V)复位,不用DTR",
    "RTS的高电平复位,DTR低电平进BootLoader",
    "RTS的高电平复位,DTR高电平进BootLoader",
}, {
    "Not Use RTS&DTR",
    "Reset@DTR Low(<-3V),Not use RTS",
    "Reset@DTR Low(<-3V),ISP@RTS Low",
    "Reset@DTR Low(<-3V),ISP@RTS High",
    "Reset@DTR High(>+3V),Not use RTS",
    "Reset@DTR High(>+3V),ISP@RTS Low",
    "Reset@DTR High(>+3V),ISP@RTS High",
    "Reset@RTS Low(<-3V),Not use DTR",
    "Reset@RTS Low(<-3V),ISP@DTR Low",
    "Reset@RTS Low(<-3V),ISP@DTR High",
    "Reset@RTS High(>+3V),Not use DTR",
    "Reset@RTS High(>+3V),ISP@DTR Low",
    "Reset@RTS High(>+3V),ISP@DTR High",
}};

// The product title of the window caption.
constexpr std::string_view kProductTitle[2] = {"免费STM32/LPC2xxx串口编程软件",
                                               "Free STM32/LPC2xxx ISP Programmer"};

} // namespace

// The span takes its length from the array, so a row added to kRows reaches callers with no count
// to change. A control name can occur more than once, so a search has to compare the target too,
// and for single items also the item number.
std::span<const TextRow> TextTable() { return kRows; }

// The position in this list is what the settings file stores for cbRtsDtrUsage, so both languages
// must keep the same order. Index 6, the default in ReadSettings, is reset by DTR high with RTS
// high for the boot loader in either language. Moving a text would change the meaning of files
// already saved. The arrays have a fixed size: a text too many does not compile, but one too few
// does and leaves an empty item at the end.
std::span<const std::string_view> WiringItems(int language) {
  // The number is reduced to 0 or 1 before it is used as an index, so a negative or large language
  // gives English instead of reading outside the table.
  return kWiringTexts[language == 0 ? 0 : 1];
}

// Joins the parts in a fixed order, and only the title in the middle depends on the language. The
// result is a new string that the caller owns.
std::string WindowCaption(int language, std::string_view editionName) {
  std::string caption = "quimbo";
  // The edition name follows with no space of its own: "Pro" gives "quimboPro V" and an empty name
  // gives "quimbo V", each followed by the version.
  caption += editionName;
  caption += " V";
  caption += kProductVersion;
  caption += "--";
  // A stored -1 would give the English title here whatever the locale, so the language should have
  // gone through NormalisedLanguage before.
  caption += kProductTitle[language == 0 ? 0 : 1];
  caption += "--";
  caption += kProductWebAddress;
  return caption;
}

namespace {

// Meant for short ASCII codes such as "zh" and "CN": it compares byte by byte and does not
// understand multi-byte characters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // With equal lengths assured, one index serves both texts in the loop below. It also means that
  // "zho" does not match "zh".
  if (a.size() != b.size()) return false;
  // The casts to unsigned char are needed because tolower is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

} // namespace

// Gives 0 only for Chinese with the territory CN, and 1 for all else. "zh_CN.UTF-8" is first cut
// to "zh_CN", which also keeps the '-' of "UTF-8" from being taken as a separator; its parts are
// "zh" and "CN", so the result is 0. "zh-Hans-CN" gives 0 as well, while "zh_TW", "en_US", "C" and
// an empty name give 1.
int SystemDefaultLanguage(std::string_view localeName) {
  // POSIX names carry ".codeset" and "@modifier"; BCP 47 names use '-' and may carry a script.
  localeName = localeName.substr(0, localeName.find_first_of(".@"));
  // The parts are views into the caller's text, not copies, and are used only within this call.
  std::vector<std::string_view> parts;
  // A separator at the end adds no part, so "zh_" counts as "zh" alone. Two in a row leave an
  // empty part between them: "zh__CN" has an empty second part and so gives 1.
  while (!localeName.empty()) {
    size_t cut = localeName.find_first_of("_-");
    // Without a further separator cut is npos, and substr then takes all that is left as the last
    // part.
    parts.push_back(localeName.substr(0, cut));
    // npos needs its own case: npos + 1 wraps round to 0, so the same text would remain and the
    // loop would never end.
    localeName = cut == std::string_view::npos ? std::string_view{} : localeName.substr(cut + 1);
  }
  // The count is tested first because parts[0] and parts[1] exist only then. A bare "zh" names no
  // territory and gives English.
  if (parts.size() < 2 || !EqualsIgnoringCase(parts[0], "zh")) return 1;
  // A second part of four letters is a script such as "Hans", so the territory is the third part.
  // The script itself does not decide: "zh-Hant-CN" gives 0. With no third part, as in "zh-Hans",
  // the script is compared with "CN", does not match, and the result is 1.
  std::string_view territory = parts[1].size() == 4 && parts.size() > 2 ? parts[2] : parts[1];
  return EqualsIgnoringCase(territory, "CN") ? 0 : 1;
}

// Reduces the stored number to 0 or 1. ReadSettings gives -1 when the file has no language key,
// and only such a negative value makes the locale name count.
int NormalisedLanguage(int stored, const std::string& localeName) {
  if (stored < 0) return SystemDefaultLanguage(localeName);
  // Positive numbers other than 1 also become 1: a stored 5 gives English, the same choice
  // WiringItems and WindowCaption would make for it.
  return stored == 0 ? 0 : 1;
}

// Puts into words which row is meant, from its control and target but without its texts: the
// second entry of rgLpcEraseAllBlock gives "rgLpcEraseAllBlock item 1".
std::string DescribeRow(const TextRow& row) {
  std::string text(row.control);
  // There is no default case, so a compiler that checks switches over enumerations can point here
  // when a target is added. Until it has a case, a row with the new target is described by its
  // control name alone.
  switch (row.target) {
  case TextTarget::Caption: text += " caption"; break;
  case TextTarget::MenuTitle: text += " menu title"; break;
  case TextTarget::PageTitle: text += " page title"; break;
  case TextTarget::Hint: text += " hint"; break;
  case TextTarget::Items: text += " items"; break;
  // The number is added only for this target, where it tells rows of the same control apart.
  case TextTarget::Item: text += " item " + std::to_string(row.item); break;
  }
  return text;
}
