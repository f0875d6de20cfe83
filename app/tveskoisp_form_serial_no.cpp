// The main window's auto-increment serial number and the programming-count dialog.
#include "app/tveskoisp_form.h"

#include "app/form_strings.h"
#include "app/model/dialog_sections.h"
#include "options/prog_count_dialog.h"
#include "options/serial_no_dialog.h"
#include "ui_TveskoispForm.h"

// ---- the auto-increment serial number -------------------------------------------------------------

int TveskoispForm::BuildSerialNo() {
  const SerialNoBuild build = fmSerialNo_ ? BuildSerialNoBlock(fmSerialNo_->Settings()) : SerialNoBuild{};
  serialNoBlock = build.block;
  serialNoUnreadable_ = build.unreadableControl;
  return build.ok() ? 0 : -1;
}

bool TveskoispForm::PatchSerialNoIntoImage() {
  if (BuildSerialNo() != 0) {
    ShowThreadMessage(UnreadableTextLine(language, serialNoUnreadable_));
    return false;
  }
  if (!fmSerialNo_ || !fmSerialNo_->Settings().cbUseID) return true;
  // On, but without a format or with a length of 0: used as if off, and the user is told.
  if (!SerialNoInUse(serialNoBlock)) {
    ShowThreadMessage(NotInUseLine(language));
    return true;
  }
  if (serialNoBlock.flags & kSerialNoInEeprom) return true; // the flash image has no place for it
  ProgramImage& program = engine_; // Post copies it into the job
  const SerialNoPatch patch = PatchSerialNo(serialNoBlock, program);
  if (patch.written == 0) ShowThreadMessage(PatchOutsideLine(language, serialNoBlock));
  else ShowThreadMessage(PatchLogLine(language, fmSerialNo_->Settings().medInit, patch, program));
  return true;
}

void TveskoispForm::IncrementSerialNo() {
  if (!fmSerialNo_ || !fmSerialNo_->Settings().cbUseID) return;
  if (BuildSerialNo() != 0) {
    ShowThreadMessage(UnreadableTextLine(language, serialNoUnreadable_));
    return;
  }
  if (!SerialNoInUse(serialNoBlock)) return; // the value text stays as it is
  const SerialNoAdvance next = AdvanceSerialNo(serialNoBlock);
  fmSerialNo_->SetInitText(next.displayText);
  std::copy(next.value.begin(), next.value.end(), serialNoBlock.value.begin());
  ShowThreadMessage(AdvanceLogLine(language, next.displayText));
  // Stored now, not only at close: after a crash the next run must not program this number again.
  std::string why;
  if (!StoreSerialNoSettings(why)) ShowThreadMessage(AdvanceNotStoredLine(language, why));
}

bool TveskoispForm::StoreSerialNoSettings(std::string& why) {
  IniFile ini;
  ini.Load(environment_.settingsPath);
  if (!WriteSerialNoSection(ini, fmSerialNo_->Settings())) why = "a value holds a line break";
  if (!ini.Save()) why = ini.ErrorText();
  return why.empty();
}

void TveskoispForm::btnTestIncSerialInfoClick() {
  IncrementSerialNo();
  if (fmSerialNo_) ui_->btnTestIncSerialInfo->setText(Q(fmSerialNo_->Settings().medInit));
  ui_->edTestIncSerialInfo->setText(Q(ValueBytesHex(serialNoBlock)));
}

void TveskoispForm::menuSerialNoClick() {
  if (!fmSerialNo_) return;
  fmSerialNo_->language = language;
  fmSerialNo_->showHints = ui_->N2->isChecked();
  fmSerialNo_->exec();
}

void TveskoispForm::menuSetProgCountClick() {
  if (!fmProgCount_) return;
  fmProgCount_->language = language;
  fmProgCount_->exec();
}
