// The main window's menus: the language, the Port and Bps menus and the STM32 option-byte menu.
#include "app/tveskoisp_form.h"

#include "app/apply_texts.h"
#include "app/form_strings.h"
#include "app/window_bridge.h"
#include "options/stm32f_option_bytes.h"
#include "options/stm32f_option_bytes_dialog.h"
#include "ui_TveskoispForm.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QTranslator>

#include <algorithm>

namespace {

// A menu caption shows '&' as an accelerator mark: a '&' of a device description must stay a '&'.
QString MenuText(const std::string& s) { return Q(s).replace('&', "&&"); }

} // namespace

// ---- language ----------------------------------------------------------------------------------

void TveskoispForm::SetLanguage(int languageIndex) {
  ApplyTexts(this, languageIndex, editionName);
  UseQtChineseTexts(languageIndex == 0);
  bridge_.language = language;
}

// Qt's own texts (the file dialog, the message boxes' buttons, the edits' context menus) follow the
// language through Qt's Chinese translation; without the translation installed they stay English.
void TveskoispForm::UseQtChineseTexts(bool chinese) {
  if (!chinese) {
    if (qtChinese_) QCoreApplication::removeTranslator(qtChinese_.get());
    qtChinese_.reset();
    return;
  }
  if (qtChinese_) return;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
  QCoreApplication::installTranslator(translator.get());
  qtChinese_ = std::move(translator);
}

void TveskoispForm::N4Click() {
  language = 1;
  languageChosen_ = true;
  SetLanguage(1);
}

void TveskoispForm::N5Click() {
  language = 0;
  languageChosen_ = true;
  SetLanguage(0);
}

void TveskoispForm::menuSTM32FSettingOptionsClick() {
  if (!fmSTM32FOptionBytes_) return;
  if (!engine_.Busy()) StoreStm32OptionBytes(); // a running job keeps the block it was posted with
  QLineEdit* edits[8] = {ui_->medSTMRDP,   ui_->medSTMUSER, ui_->medSTMDATA0, ui_->medSTMDATA1,
                         ui_->medSTMWRP0, ui_->medSTMWRP1, ui_->medSTMWRP2,  ui_->medSTMWRP3};
  OptionTexts texts;
  for (size_t i = 0; i < 8; ++i) texts[i] = S(MaskedText(edits[i]));
  if (RunStm32fOptionDialog(*fmSTM32FOptionBytes_, texts, language))
    for (size_t i = 0; i < 8; ++i) SetMaskedText(edits[i], Q(texts[i]));
}

// ---- port and baud-rate menus -----------------------------------------------------------------

void TveskoispForm::menuEnumPortClick(QObject* sender) {
  const std::string remembered = RememberedPortName(ports, comPortIndex);
  std::vector<SSerInfo> list;
  try {
    ListSerialPorts(list, environment_.portRoots);
  } catch (const PortListError&) {
    return; // the list, the items and the selection stay as they were
  }
  // Only a port that no job holds is probed; the probe opens and closes it on its own, never
  // through the engine.
  const PortProber probe = engine_.Busy() ? PortProber{} : environment_.prober;
  PortMenuModel model = BuildPortMenu(list, remembered, language, probe);

  for (auto it = portItems.rbegin(); it != portItems.rend(); ++it) {
    ui_->menuPortSelect->removeAction(*it);
    portGroup_->removeAction(*it);
    delete *it;
  }
  portItems.clear();
  ports = std::move(model.ports);
  comPortIndex = model.comPortIndex;
  for (size_t i = 0; i < ports.size(); ++i) {
    auto* item = new QAction(MenuText(ports[i].caption), ui_->menuPortSelect);
    item->setObjectName(Q(PortItemName(i)));
    item->setCheckable(true);
    portGroup_->addAction(item);
    ui_->menuPortSelect->addAction(item);
    portItems.push_back(item);
  }
  if (model.choice) ApplyPortChoice(*model.choice);
  if (sender && menuBar()->isVisible()) {
    // Leave the Port menu dropped down, as after a choice from it.
    menuBar()->setActiveAction(ui_->menuPortSelect->menuAction());
  }
}

void TveskoispForm::menuComPortListClick(QAction* item) {
  if (!item || !IsPortItemName(S(item->objectName()))) return;
  const auto position = std::find(portItems.begin(), portItems.end(), item) - portItems.begin();
  if (auto choice = ChoosePort(ports, int(position))) ApplyPortChoice(*choice);
}

// The chosen port: its item checked, the menu's caption, comPortIndex, comPortName and the engine's
// port name.
void TveskoispForm::ApplyPortChoice(const PortChoice& choice) {
  comPortIndex = choice.comPortIndex;
  if (comPortIndex >= 0 && comPortIndex < int(portItems.size())) portItems[size_t(comPortIndex)]->setChecked(true);
  ui_->menuPortSelect->setTitle(Q(choice.menuCaption));
  comPortName = choice.comPortName;
  engine_.portName = comPortName;
}

void TveskoispForm::menubps1200Click(QAction* item) {
  if (!item || !IsBpsItemName(S(item->objectName()))) return;
  for (size_t i = 0; i < kBpsItems.size(); ++i) {
    if (item->objectName() != kBpsItems[i].name) continue;
    if (auto choice = ChooseBps(int(i))) {
      item->setChecked(true);
      bpsText = choice->bpsText;
      bpsIndex = choice->bpsIndex;
      ui_->menuBps->setTitle(Q(choice->menuCaption));
      engine_.lpcBps = choice->rate;
    }
  }
}
