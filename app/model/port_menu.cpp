/*
 * Turns port lists, probe results and stored positions into plain menu models. Before a new
 * enumeration the caller takes the chosen name from the old entries with RememberedPortName,
 * because BuildPortMenu looks the port up by name in the new list, where its position may differ.
 * Clicks and restored settings end in ChoosePort or ChooseBps, which build the index, text and
 * caption together so that they agree. Nothing is kept between calls.
 */
#include "app/model/port_menu.h"

#include <algorithm>

// ---- Port menu ---------------------------------------------------------------------------------

std::string PortStatusWord(PortState state, int language) {
  // For another language PortItemCaption still gives the name and description, just without a
  // status word.
  if (language != 0 && language != 1) return {};
  const bool zh = language == 0;
  switch (state) {
  case PortState::Free: return zh ? "空闲 " : "Free ";
  case PortState::NoRights: return zh ? "无权限 " : "No Rights ";
  default: return zh ? "占用 " : "Used ";
  }
}

std::string PortItemCaption(const SSerInfo& port, PortState state, int language) {
  return port.portName + " : " + PortStatusWord(state, language) + port.portDesc;
}

std::string PortMenuCaption(const std::string& portName) {
  // A '&' of the name is doubled: in a menu caption a single one marks the accelerator.
  std::string caption = "&Port:";
  // "a&b" becomes "&Port:a&&b", which the menu shows as "Port:a&b".
  for (char c : portName) caption += c == '&' ? std::string("&&") : std::string(1, c);
  return caption;
}

std::string RememberedPortName(const std::vector<TComPortList>& ports, int comPortIndex) {
  if (comPortIndex < 0 || size_t(comPortIndex) >= ports.size()) return {};
  return ports[size_t(comPortIndex)].name;
}

PortMenuModel BuildPortMenu(const std::vector<SSerInfo>& list, const std::string& rememberedName,
                            int language, const PortProber& probe) {
  PortMenuModel model;
  model.ports.reserve(list.size());
  for (const SSerInfo& port : list) {
    const PortState state = probe ? probe(port) : PortState::Free;
    const bool used = state != PortState::Free;
    model.ports.push_back({port.portName, PortItemCaption(port, state, language), uint8_t(used ? 1 : 0), 0});
  }
  // Leaves comPortIndex at -1 and choice unset; going on would set index 0 for a list without
  // entries.
  if (model.ports.empty()) return model;

  auto remembered = std::find_if(model.ports.begin(), model.ports.end(),
                                 [&](const TComPortList& p) { return p.name == rememberedName; });
  // With ports ttyS0 and ttyUSB0, the remembered name "ttyUSB0" gives 1; once that port is gone
  // the index falls back to 0.
  model.comPortIndex = remembered == model.ports.end() ? 0 : int(remembered - model.ports.begin());
  model.choice = ChoosePort(model.ports, model.comPortIndex);
  return model;
}

std::string PortItemName(size_t index) { return "menuComPortList" + std::to_string(index); }

bool IsPortItemName(const std::string& objectName) {
  static const std::string prefix = "menuComPortList";
  // The size must be strictly greater, so the bare prefix without an index is refused.
  return objectName.size() > prefix.size() && objectName.starts_with(prefix);
}

std::optional<PortChoice> ChoosePort(const std::vector<TComPortList>& ports, int position) {
  if (position < 0 || size_t(position) >= ports.size()) return std::nullopt;
  const std::string& name = ports[size_t(position)].name;
  return PortChoice{position, name, PortMenuCaption(name)};
}

std::optional<PortChoice> RestorePort(const std::vector<TComPortList>& ports, long stored) {
  // The range is checked on the long, before the narrowing to int, so a huge stored number cannot
  // wrap round to a valid position.
  if (stored <= 0 || size_t(stored) >= ports.size()) return std::nullopt;
  return ChoosePort(ports, int(stored));
}

// ---- Bps menu ----------------------------------------------------------------------------------

std::string BpsMenuCaption(const std::string& bpsText) { return "&bps:" + bpsText; }

bool IsBpsItemName(const std::string& objectName) {
  static const std::string prefix = "menubps";
  return objectName.size() > prefix.size() && objectName.starts_with(prefix);
}

std::optional<BpsChoice> ChooseBps(int position) {
  if (position < 0 || size_t(position) >= kBpsItems.size()) return std::nullopt;
  const uint32_t rate = kBpsItems[size_t(position)].rate;
  const std::string text = std::to_string(rate);
  return BpsChoice{position, text, BpsMenuCaption(text), rate};
}

BpsChoice RestoreBps(long stored) {
  const bool valid = stored >= 0 && size_t(stored) < kBpsItems.size();
  // The dereference relies on kDefaultBpsIndex lying inside kBpsItems (4 of 0 to 13); ChooseBps
  // then has a value on both branches.
  return *ChooseBps(valid ? int(stored) : kDefaultBpsIndex);
}
