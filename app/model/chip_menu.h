#pragma once
// The chip-type menu of the loader page (PopupMenuSelectDevice) as data: the families and their
// submenus, and the chip items whose names go into edDeviceType, which picks the family block of a
// download file.

#include <span>
#include <string_view>

enum class ChipMenuKind { Submenu, Chip };

struct ChipMenuEntry {
  int depth;                // 0 for a family of the menu's top level
  ChipMenuKind kind;
  std::string_view name;    // the objectName; for a chip also what goes into edDeviceType
  std::string_view caption = {}; // empty: the name
  bool hidden = false;      // in the menu but never shown
  bool command = true;      // a chip item puts its name into edDeviceType

  std::string_view Caption() const { return caption.empty() ? name : caption; }
};

// Every entry in menu order; an entry belongs to the nearest submenu before it with a smaller depth.
std::span<const ChipMenuEntry> ChipMenuEntries();
