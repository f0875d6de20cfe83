#pragma once
// Puts the texts of one language into a window tree, finding each control of the text table by its
// objectName among the window's descendants (widgets, menus, actions; pop-up menus must be parented to
// the window to be found).
//
// How each row lands, by what it sets:
// - caption: QAbstractButton (push/tool button, check box, radio button) and QLabel setText, QGroupBox
//   setTitle (a radio group is a group box), QAction setText (menu items and command items of the menu
//   bar);
// - menu title: QMenu setTitle;
// - page title: the named widget is a page of a QTabWidget; its tab gets the text;
// - hint: QWidget and QAction setToolTip; for a QMenu the tool tip of its entry (menuAction) in the
//   parent menu;
// - items: QComboBox items replaced as a whole, its selected index kept (signals blocked meanwhile, so
//   listeners never see the transient empty selection);
// - item N of a radio group: the group is a QGroupBox named as the control; its items are QRadioButtons
//   inside it named <group>_<N>, counted from 0: rgLpcEraseAllBlock_0, rgLpcEraseAllBlock_1 (and
//   likewise rgLpc1FC_0 to rgLpc1FC_3, whose texts are fixed).
// The window's own title gets the caption of WindowCaption.

#include "app/model/texts_table.h"

#include <string_view>
#include <vector>

class QWidget;

// Applies language 0 (Chinese) or 1 (English). Any other value changes nothing. Check marks, selected
// items, edit texts and the current page are left as they are. Returns the rows that found no control
// of a fitting kind (empty when every row landed, and for a language other than 0 and 1).
std::vector<const TextRow*> ApplyTexts(QWidget* window, int language, std::string_view editionName = {});
