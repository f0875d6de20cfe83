#pragma once
// The interface texts of the main window in its two languages (0 Chinese, 1 English), as data keyed by
// control name, in the order in which they are applied. The Chinese texts are kept in UTF-8.
//
// What the table does not name keeps its layout text in both languages: the Language menu and its two
// items, the port and rate submenus and the rate items, the items of rgLpc1FC, the chip names.

#include <span>
#include <string>
#include <string_view>

// What a row sets on its control.
enum class TextTarget {
  Caption,   // text of a button, check box, label or menu item; title of a group box or radio group
  MenuTitle, // title of a submenu (its entry in the parent menu)
  PageTitle, // title of a page of a page control (the tab)
  Hint,      // the pop-up help text; "" removes whatever hint the layout gave
  Items,     // the whole item list of a drop-down list, the selected index kept (texts: WiringItems)
  Item,      // one item of a radio group, by index
};

struct TextRow {
  std::string_view control; // objectName of the control
  TextTarget target;
  int item;                 // item index for TextTarget::Item, else 0
  std::string_view chinese;
  std::string_view english;

  std::string_view Text(int language) const { return language == 0 ? chinese : english; }
};

// The product's web address, as shown in the caption and in the web menu items, and opened by them: a
// value of the installation, set when it is built (CMake cache variable QUIMBO_WEB_ADDRESS).
#ifndef QUIMBO_WEB_ADDRESS
#error "QUIMBO_WEB_ADDRESS comes from the build"
#endif
inline constexpr std::string_view kProductWebAddress = QUIMBO_WEB_ADDRESS;
// The one version of the program: the window caption shows " V" and it, the About box "Version " and it.
inline constexpr std::string_view kProductVersion = "0.975";

// Every row, in the order of application. Rows of kind Items carry no texts of their own.
std::span<const TextRow> TextTable();

// The thirteen item texts of cbRtsDtrUsage in one language (0 or 1), by item index: the index is the
// wiring choice of the reset sequences.
inline constexpr int kWiringItemCount = 13;
std::span<const std::string_view> WiringItems(int language);

// "quimbo", the edition word, " V", kProductVersion, "--", the product title in the language, "--", the web address.
std::string WindowCaption(int language, std::string_view editionName = {});

// The language of a first start: 0 (Chinese) for a system locale of Chinese in China ("zh_CN",
// "zh_CN.UTF-8", "zh-Hans-CN"), 1 (English) for every other locale, Chinese (Taiwan) included.
int SystemDefaultLanguage(std::string_view localeName);

// The language that the window uses for a stored value: a negative value (nothing stored) takes the
// system default; 0 and 1 stand as they are; any other value gives English, so that the window is never
// left without texts.
int NormalisedLanguage(int stored, const std::string& localeName);

// "control caption", "control item 1" and so on, for messages.
std::string DescribeRow(const TextRow& row);
