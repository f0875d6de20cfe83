#pragma once
// The sections the dialogs keep in the settings file: the serial-number dialog (fmSerialNoSetting)
// and the programming-count dialog (fmProgCount). They are read when the dialogs are created and
// written through the same IniFile as the window's own sections, before IniFile::Save().

#include "app/model/ini_file.h"
#include "options/prog_count.h"
#include "options/serial_no.h"

// A missing or unreadable key gives the member's default; the radio and list positions follow the
// window's reading rules (ReadRadioIndex, ReadListIndex).
SerialNoSettings ReadSerialNoSection(const IniFile& ini);
// False when a value cannot be stored (it holds a line break); the other keys are written anyway.
bool WriteSerialNoSection(IniFile& ini, const SerialNoSettings& settings);

ProgCountSettings ReadProgCountSection(const IniFile& ini);
// The count only. A password that some other build left in the file is removed: it is never kept.
bool WriteProgCountSection(IniFile& ini, const ProgCountSettings& settings);
