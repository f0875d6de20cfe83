/*
 * Moves the settings of five dialogs between their structures and one section each of an IniFile.
 * A reader starts from a default-constructed structure and passes its text members as the
 * defaults, so a key the file lacks leaves the text as constructed. The writers change only the
 * IniFile's lines in memory, and the caller has to save it afterwards. Reader and writer of a
 * section are tied together only by using the same section and key names.
 */
#include "app/model/dialog_sections.h"

#include "app/model/settings.h"

#include <string>
#include <utility>

namespace {

// These names stand in users' files; after a change, settings stored under the old name read as
// missing.
constexpr std::string_view kSerialNoSection = "fmSerialNoSetting";
constexpr std::string_view kProgCountSection = "fmProgCount";
constexpr std::string_view kAvrSection = "fmAvrFuseSetting";
constexpr std::string_view kStm8sSection = "fmSTM8SOptionBytes";
constexpr std::string_view kP89Section = "fmP89LPC9xxFuseSetting";

// The STM8S texts by key, in the order they are read and written.
template <class Texts> auto Stm8sFields(Texts& t) {
  // The pointers are to const strings when t is const and to writable ones otherwise, so one list
  // serves both reader and writer and their keys cannot drift apart. They point into t, which must
  // outlive the array.
  return std::array<std::pair<std::string_view, decltype(&t.medSTMRDP)>, 9>{{{"medSTMRDP", &t.medSTMRDP},
                                                                             {"medSTM8SUBC", &t.medSTM8SUBC},
                                                                             {"medOpt2", &t.medOpt2},
                                                                             {"medOpt3", &t.medOpt3},
                                                                             {"medOpt4", &t.medOpt4},
                                                                             {"medOpt5", &t.medOpt5},
                                                                             {"medOpt6", &t.medOpt6},
                                                                             {"medOpt7", &t.medOpt7},
                                                                             {"medOptBL", &t.medOptBL}}};
}

} // namespace

SerialNoSettings ReadSerialNoSection(const IniFile& ini) {
  SerialNoSettings s;
  s.cbUseID = ini.ReadBool(kSerialNoSection, "cbUseID", false);
  s.medAddress = ini.ReadString(kSerialNoSection, "medAddress", s.medAddress);
  s.medLength = ini.ReadString(kSerialNoSection, "medLength", s.medLength);
  s.medInit = ini.ReadString(kSerialNoSection, "medInit", s.medInit);
  s.medIncLen = ini.ReadString(kSerialNoSection, "medIncLen", s.medIncLen);
  s.rgEndian = ReadRadioIndex(ini, kSerialNoSection, "rgEndian", 0, 2);
  s.rgSnInFlashOrEeprom = ReadRadioIndex(ini, kSerialNoSection, "rgSnInFlashOrEeprom", 0, 2);
  s.cbSerialNoFormat = ReadListIndex(ini, kSerialNoSection, "cbSerialNoFormat", 0, 3);
  return s;
}

bool WriteSerialNoSection(IniFile& ini, const SerialNoSettings& s) {
  bool ok = ini.WriteBool(kSerialNoSection, "cbUseID", s.cbUseID);
  // The write stands left of && so that it runs even after a failure. With a line break in
  // medAddress the result is false, yet medLength and the keys after it are still stored.
  ok = ini.WriteString(kSerialNoSection, "medAddress", s.medAddress) && ok;
  ok = ini.WriteString(kSerialNoSection, "medLength", s.medLength) && ok;
  ok = ini.WriteString(kSerialNoSection, "medInit", s.medInit) && ok;
  ok = ini.WriteString(kSerialNoSection, "medIncLen", s.medIncLen) && ok;
  ok = ini.WriteInteger(kSerialNoSection, "rgEndian", s.rgEndian) && ok;
  ok = ini.WriteInteger(kSerialNoSection, "rgSnInFlashOrEeprom", s.rgSnInFlashOrEeprom) && ok;
  ok = ini.WriteInteger(kSerialNoSection, "cbSerialNoFormat", s.cbSerialNoFormat) && ok;
  return ok;
}

ProgCountSettings ReadProgCountSection(const IniFile& ini) {
  ProgCountSettings s;
  s.medProgCount = ini.ReadString(kProgCountSection, "medProgCount", s.medProgCount);
  return s;
}

bool WriteProgCountSection(IniFile& ini, const ProgCountSettings& s) {
  // Done first and regardless of the count, so the key is removed even when the write below is
  // refused.
  ini.DeleteKey(kProgCountSection, "medProgCountPwd");
  return ini.WriteString(kProgCountSection, "medProgCount", s.medProgCount);
}

AvrFuseSettings ReadAvrFuseSection(const IniFile& ini) {
  AvrFuseSettings s;
  s.cbLBMode = ReadListIndex(ini, kAvrSection, "cbLBMode", s.cbLBMode, kLockModeItems);
  s.cbBLB0 = ReadListIndex(ini, kAvrSection, "cbBLB0", s.cbBLB0, kBootLockModeItems);
  s.cbBLB1 = ReadListIndex(ini, kAvrSection, "cbBLB1", s.cbBLB1, kBootLockModeItems);
  s.medFuseL = ini.ReadString(kAvrSection, "medFuseL", s.medFuseL);
  s.medFuseH = ini.ReadString(kAvrSection, "medFuseH", s.medFuseH);
  s.medFuseE = ini.ReadString(kAvrSection, "medFuseE", s.medFuseE);
  return s;
}

bool WriteAvrFuseSection(IniFile& ini, const AvrFuseSettings& s) {
  // A number cannot contain a line break, so only the three fuse texts can turn the result false.
  bool ok = ini.WriteInteger(kAvrSection, "cbLBMode", s.cbLBMode);
  ok = ini.WriteInteger(kAvrSection, "cbBLB0", s.cbBLB0) && ok;
  ok = ini.WriteInteger(kAvrSection, "cbBLB1", s.cbBLB1) && ok;
  ok = ini.WriteString(kAvrSection, "medFuseL", s.medFuseL) && ok;
  ok = ini.WriteString(kAvrSection, "medFuseH", s.medFuseH) && ok;
  ok = ini.WriteString(kAvrSection, "medFuseE", s.medFuseE) && ok;
  return ok;
}

Stm8sOptionTexts ReadStm8sOptionSection(const IniFile& ini) {
  Stm8sOptionTexts t;
  // Each field points into t, so this fills t itself; on the right, *field still holds the
  // default.
  for (auto [key, field] : Stm8sFields(t)) *field = ini.ReadString(kStm8sSection, key, *field);
  return t;
}

bool WriteStm8sOptionSection(IniFile& ini, const Stm8sOptionTexts& texts) {
  bool ok = true;
  // New keys go in after the section's last key, so a fresh section ends up in the order of the
  // list.
  for (auto [key, field] : Stm8sFields(texts)) ok = ini.WriteString(kStm8sSection, key, *field) && ok;
  return ok;
}

P89ConfigTexts ReadP89ConfigSection(const IniFile& ini) {
  P89ConfigTexts config;
  // Name and text belong together by index alone, so reordering kP89ConfigNames would load stored
  // texts into other entries.
  for (size_t i = 0; i < kP89ConfigCount; ++i)
    config.texts[i] = ini.ReadString(kP89Section, kP89ConfigNames[i], config.texts[i]);
  return config;
}

bool WriteP89ConfigSection(IniFile& ini, const P89ConfigTexts& config) {
  bool ok = true;
  // A refused text leaves the key's earlier line as it was, and the loop goes on to the next.
  for (size_t i = 0; i < kP89ConfigCount; ++i)
    ok = ini.WriteString(kP89Section, kP89ConfigNames[i], config.texts[i]) && ok;
  return ok;
}
