#pragma once
// The settings sections of the AVR fuse, STM8S option-byte and P89LPC9xx configuration dialogs: read
// when each dialog is created, written by the main window when it closes.

#include "app/model/ini_file.h"
#include "options/avr_fuse.h"
#include "options/p89lpc9xx_fuse.h"
#include "options/stm8s_option_bytes.h"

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
