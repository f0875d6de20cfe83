#include "app/model/dialog_sections.h"

#include "app/model/settings.h"

namespace {

constexpr std::string_view kSerialNoSection = "fmSerialNoSetting";
constexpr std::string_view kProgCountSection = "fmProgCount";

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
  ini.DeleteKey(kProgCountSection, "medProgCountPwd");
  return ini.WriteString(kProgCountSection, "medProgCount", s.medProgCount);
}
