// The text table as data: its rows, the wiring items, the caption and the choice of language.

#include "app/model/texts_table.h"
#include "engine/reset_lines.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>

namespace {

// Checks the text table and its helper functions without any window. Language 0 is Chinese and 1
// is English throughout. The wiring texts are parsed back into ResetWiring values and held against
// kResetWirings, so text and behaviour cannot drift apart unnoticed. The remaining tests cover the
// window caption and how a locale name and a stored setting lead to one of the two languages.
TEST(TextTable, RowsAreUniqueAndCarryTextInBothLanguages) {
  std::set<std::tuple<std::string_view, TextTarget, int>> seen;
  std::set<std::string> empty;
  for (const TextRow& row : TextTable()) {
    EXPECT_TRUE(seen.emplace(row.control, row.target, row.item).second) << DescribeRow(row) << " twice";
    if (row.target == TextTarget::Items) {
      EXPECT_TRUE(row.chinese.empty() && row.english.empty()) << DescribeRow(row);
      // Leaving here keeps these rows out of the set of blank texts compared at the end.
      continue;
    }
    // A text is blank in both languages or in neither.
    EXPECT_EQ(row.chinese.empty(), row.english.empty()) << DescribeRow(row);
    if (row.chinese.empty()) empty.insert(DescribeRow(row));
  }
  // Only these hints are blanked on purpose: they remove the layout's hint.
  EXPECT_EQ(empty, (std::set<std::string>{"btnReadStm32Info hint", "btnStartSTM32ISP hint",
                                          "cbSTMWriteOption hint"}));
}

TEST(TextTable, KeepsTheOrderAndTheNumberedMenuItems) {
  auto rows = TextTable();
  // Fatal, because front and back must not be called on an empty table.
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(DescribeRow(rows.front()), "N1 menu title");
  EXPECT_EQ(DescribeRow(rows.back()), "tsNXPISP page title");

  std::map<std::string, std::pair<std::string, std::string>> texts;
  // Captions only: a hint row of the same control would otherwise overwrite its entry in the map.
  for (const TextRow& row : rows)
    if (row.target == TextTarget::Caption)
      texts[std::string(row.control)] = {std::string(row.chinese), std::string(row.english)};
  for (int n = 1; n <= 16; ++n) {
    std::string number = std::to_string(n);
    // A missing row makes the map return a pair of empty strings, so it fails the comparison
    // instead of throwing.
    EXPECT_EQ(texts["menuSlot" + number], std::make_pair("位置" + number, "Slot" + number));
    // The control name has an extra 1 after the number: for 12 it is menuitemFile121, while the
    // text is File12.
    EXPECT_EQ(texts["menuitemFile" + number + "1"], std::make_pair("文件" + number, "File" + number));
  }
  std::string web(kProductWebAddress);
  EXPECT_EQ(texts["menuGetNewVersion"], std::make_pair("从" + web + "下载新版本", "GetNewVersionFrom " + web));
  EXPECT_EQ(texts["menuWeb"],
            std::make_pair(web + " 免费软件 脱机/离线编程器", web + " Free SW,HandHeld ISP Programmer"));
}

// Reads the reset and boot-select wiring back out of an item text and compares it with the wiring
// table that the reset sequences use, so that an item moved to a wrong index shows.
ResetWiring ParseEnglishWiring(const std::string& text) {
  // Groups 1 and 2 are the reset line and level; 3 and 4 match only when a boot line is named.
  // "Reset@RTS Low(<-3V),Not use DTR" becomes Rts, low, no boot line.
  static const std::regex form(R"(Reset@(DTR|RTS) (Low|High)\([<>][-+]3V\),(?:Not use (?:DTR|RTS)|ISP@(DTR|RTS) (Low|High)))");
  std::smatch m;
  if (text == "Not Use RTS&DTR") return {ModemLine::None, false, ModemLine::None, false};
  // A function that returns a value cannot use ASSERT. After a mismatch the groups are empty and a
  // meaningless wiring is returned, but the failure is already recorded.
  EXPECT_TRUE(std::regex_match(text, m, form)) << text;
  auto line = [](const std::string& s) { return s == "DTR" ? ModemLine::Dtr : ModemLine::Rts; };
  ResetWiring w{line(m[1]), m[2] == "High", ModemLine::None, false};
  if (m[3].matched) w = {w.reset, w.resetHigh, line(m[3]), m[4] == "High"};
  return w;
}

ResetWiring ParseChineseWiring(const std::string& text) {
  // The voltage in brackets is optional here, since some Chinese items leave it out.
  static const std::regex form(R"((DTR|RTS)的(低|高)电平(?:\([<>][-+]3V\))?复位,(?:不用(?:DTR|RTS)|(DTR|RTS)(低|高)电平进BootLoader))");
  std::smatch m;
  if (text == "不使用RTS和DTR") return {ModemLine::None, false, ModemLine::None, false};
  EXPECT_TRUE(std::regex_match(text, m, form)) << text;
  auto line = [](const std::string& s) { return s == "DTR" ? ModemLine::Dtr : ModemLine::Rts; };
  ResetWiring w{line(m[1]), m[2] == "高", ModemLine::None, false};
  if (m[3].matched) w = {w.reset, w.resetHigh, line(m[3]), m[4] == "高"};
  return w;
}

TEST(TextTable, WiringItemsFollowTheResetWiringTable) {
  // Fatal, so that the loop below never indexes past a short list.
  ASSERT_EQ(WiringItems(0).size(), 13u);
  ASSERT_EQ(WiringItems(1).size(), 13u);
  for (int i = 0; i < kWiringItemCount; ++i) {
    const ResetWiring& want = kResetWirings[i];
    for (const ResetWiring& got :
         {ParseEnglishWiring(std::string(WiringItems(1)[i])), ParseChineseWiring(std::string(WiringItems(0)[i]))}) {
      EXPECT_EQ(got.reset, want.reset) << "item " << i;
      EXPECT_EQ(got.boot, want.boot) << "item " << i;
      // A level means nothing without a line, so it is compared only where the table names one.
      if (want.reset != ModemLine::None) {
        EXPECT_EQ(got.resetHigh, want.resetHigh) << "item " << i;
      }
      if (want.boot != ModemLine::None) {
        EXPECT_EQ(got.bootHigh, want.bootHigh) << "item " << i;
      }
    }
  }
}

TEST(TextTable, WindowCaption) {
  std::string tail = "--" + std::string(kProductWebAddress);
  for (int language : {0, 1}) {
    std::string caption = WindowCaption(language);
    EXPECT_EQ(caption.rfind("quimbo V0.975--", 0), 0u) << caption;
    // Keeps the subtraction in the next line from wrapping below zero.
    ASSERT_GT(caption.size(), tail.size());
    EXPECT_EQ(caption.substr(caption.size() - tail.size()), tail);
    // Strictly longer than head and tail together, so something must stand between them.
    EXPECT_GT(caption.size(), std::string("quimbo V0.975--").size() + tail.size()) << "no product title";
    EXPECT_EQ(WindowCaption(language, "Pro").rfind("quimboPro V0.975--", 0), 0u);
  }
  EXPECT_NE(WindowCaption(0), WindowCaption(1));
}

TEST(TextTable, SystemDefaultLanguage) {
  // Only Chinese with the country CN gives 0. Script, encoding and letter case do not matter, and
  // en_CN shows that the country alone is not enough.
  const std::pair<const char*, int> cases[] = {
      {"zh_CN", 0},      {"zh_CN.UTF-8", 0}, {"zh_CN.GB18030", 0}, {"zh-CN", 0},  {"zh_Hans_CN", 0},
      {"zh-Hans-CN", 0}, {"ZH_cn", 0},       {"zh_TW", 1},         {"zh_TW.UTF-8", 1}, {"zh_HK", 1},
      {"zh_SG", 1},      {"zh", 1},          {"en_US", 1},         {"en_CN", 1},  {"C", 1},
      {"C.UTF-8", 1},    {"POSIX", 1},       {"", 1},              {"de_DE@euro", 1}};
  for (auto [locale, language] : cases) EXPECT_EQ(SystemDefaultLanguage(locale), language) << locale;
}

TEST(TextTable, NormalisedLanguage) {
  struct Case {
    int stored;
    const char* locale;
    int language;
  };
  // A negative value means that the locale decides. A stored 0 stays Chinese under any locale, and
  // anything above 0, up to the largest int, becomes English.
  const Case cases[] = {{-1, "zh_CN", 0}, {-1, "zh_TW", 1}, {-1, "en_US", 1}, {-1, "C", 1},
                        {-100, "zh_CN", 0}, {0, "en_US", 0}, {1, "zh_CN", 1}, {2, "zh_CN", 1},
                        {5, "zh_CN", 1}, {2147483647, "zh_CN", 1}};
  for (const Case& c : cases)
    EXPECT_EQ(NormalisedLanguage(c.stored, c.locale), c.language) << c.stored << " " << c.locale;
}

} // namespace
