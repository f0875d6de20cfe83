// Finding the terminal windows on the job's port and sending each the one message.

#include "engine/companion/companion_handover.h"

#include "engine/companion/companion_wire.h"
#include "platform/companion_link.h"

#include <unistd.h>

#include <algorithm>

namespace {

// How a window is named to the user before its title is known: its socket's name.
std::string WindowName(const CompanionSocketEntry& window) {
  const std::string& name = window.name;
  return name.size() > 5 ? name.substr(0, name.size() - 5) : name; // without ".sock"
}

bool ReceiveFrame(CompanionConnection& link, companion::Kind expected, std::vector<uint8_t>& payload,
                  uint64_t deadline) {
  uint8_t header[companion::kHeaderSize];
  uint8_t kind = 0;
  uint32_t length = 0;
  if (!link.ReceiveExactly(header, sizeof header, deadline) || !companion::DecodeHeader(header, kind, length) ||
      kind != expected)
    return false;
  payload.resize(length);
  return link.ReceiveExactly(payload.data(), length, deadline);
}

} // namespace

CompanionHandOver::CompanionHandOver(std::string folder, unsigned replyBoundMs, uid_t expectedUid, unsigned walkBoundMs)
    : folder_(std::move(folder)), replyBoundMs_(replyBoundMs), uid_(expectedUid), walkBoundMs_(walkBoundMs) {}

std::vector<std::string> CompanionHandOver::NotifyCompanion(const std::string& portName, unsigned flag,
                                                            const std::atomic<bool>& stop) {
  companionText = companion::kText;
  companionFlag = flag;
  companionWindows.clear();
  unanswered_.clear();
  portName_ = portName;
  stop_ = &stop;
  walkDeadline_ = CompanionConnection::SteadyNowMs() + walkBoundMs_;
  const auto folder = CompanionFolder::Open(folder_, uid_);
  if (!folder) return {}; // no terminal runs, or the folder is not safely ours
  for (const CompanionSocketEntry& window : folder->Sockets())
    if (stop || !EnumCompanionProc(*folder, window)) break;
  return unanswered_;
}

bool CompanionHandOver::EnumCompanionProc(const CompanionFolder& folder, const CompanionSocketEntry& window) {
  const std::pair<dev_t, ino_t> id{window.device, window.inode};
  if (std::find(companionWindows.begin(), companionWindows.end(), id) != companionWindows.end()) return false;
  companionWindows.push_back(id);
  // The walk's time is up: the windows left are not asked (nor blamed: their port is not known).
  if (CompanionConnection::SteadyNowMs() >= walkDeadline_) return false;

  const uint64_t deadline = std::min(CompanionConnection::SteadyNowMs() + replyBoundMs_, walkDeadline_);
  const auto link = folder.Connect(window);
  if (!link) return true; // stale, or not the user's
  link->CancelWhen(*stop_);
  // A window that let its time pass (not one that closed or answered wrongly) is named.
  auto silent = [&](const std::string& name) {
    if (!*stop_ && CompanionConnection::SteadyNowMs() >= deadline) unanswered_.push_back(name);
    return true;
  };
  std::vector<uint8_t> payload;
  std::string windowClass, title;
  if (!link->SendAll(companion::EncodeFrame(companion::kIdentify, {companion::kVersion}), deadline) ||
      !ReceiveFrame(*link, companion::kIdentity, payload, deadline) ||
      !companion::DecodeIdentity(payload, windowClass, title))
    return silent(WindowName(window));
  if (windowClass != companion::kWindowClass || !companion::TitleMatchesPort(title, portName_)) return true;

  const companion::CopyData message{uint64_t(::getpid()), companionFlag, companionText};
  // The reply only says that the terminal has handled the request; what it did is not looked at.
  if (!link->SendAll(companion::EncodeFrame(companion::kCopyData, companion::EncodeCopyData(message)), deadline) ||
      !ReceiveFrame(*link, companion::kHandled, payload, deadline))
    return silent(title);
  return true;
}
