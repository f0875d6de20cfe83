#pragma once
// The sections the dialogs keep in the settings file: the serial-number dialog (fmSerialNoSetting),
// the programming-count dialog (fmProgCount) and the AVR fuse, STM8S option-byte and P89LPC9xx
// configuration dialogs. They are read when the dialogs are created and
// written through the same IniFile as the window's own sections, before IniFile::Save().

#include "app/model/ini_file.h"
#include "options/avr_fuse.h"
#include "options/p89lpc9xx_fuse.h"
#include "options/prog_count.h"
#include "options/serial_no.h"
#include "options/stm8s_option_bytes.h"

// A missing or unreadable key gives the member's default; the radio and list positions follow the
// window's reading rules (ReadRadioIndex, ReadListIndex).
SerialNoSettings ReadSerialNoSection(const IniFile& ini);
// False when a value cannot be stored (it holds a line break); the other keys are written anyway.
bool WriteSerialNoSection(IniFile& ini, const SerialNoSettings& settings);

ProgCountSettings ReadProgCountSection(const IniFile& ini);
// The count only. A password that some other build left in the file is removed: it is never kept.
bool WriteProgCountSection(IniFile& ini, const ProgCountSettings& settings);

// "fmAvrFuseSetting": the three list indexes (outside a list, -1 included, read as -1: no item) and the
// three fuse texts. The indexes are written as they stand, -1 for a list without a selection.
AvrFuseSettings ReadAvrFuseSection(const IniFile& ini);
bool WriteAvrFuseSection(IniFile& ini, const AvrFuseSettings& settings);

// "fmSTM8SOptionBytes": the nine texts, the AFR byte under "medOpt2" with the others (default "00").
Stm8sOptionTexts ReadStm8sOptionSection(const IniFile& ini);
bool WriteStm8sOptionSection(IniFile& ini, const Stm8sOptionTexts& texts);

// "fmP89LPC9xxFuseSetting": the twenty texts under the names of their edits.
P89ConfigTexts ReadP89ConfigSection(const IniFile& ini);
bool WriteP89ConfigSection(IniFile& ini, const P89ConfigTexts& config);
