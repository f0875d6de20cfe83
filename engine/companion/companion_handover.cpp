// Finding the terminal windows on the job's port and sending each the one message.

#include "engine/companion/companion_handover.h"

#include "engine/companion/companion_wire.h"
#include "platform/companion_link.h"

#include <unistd.h>

#include <algorithm>

CompanionHandOver::CompanionHandOver(std::string folder, unsigned replyBoundMs, uid_t expectedUid)
    : folder_(std::move(folder)), replyBoundMs_(replyBoundMs), uid_(expectedUid) {}

void CompanionHandOver::NotifyCompanion(const std::string& portName, unsigned flag) {
  companionText = companion::kText;
  companionFlag = flag;
  companionWindows.clear();
  portName_ = portName;
  const auto folder = CompanionFolder::Open(folder_, uid_);
  if (!folder) return; // no terminal runs, or the folder is not safely ours
  for (const CompanionSocketEntry& window : folder->Sockets())
    if (!EnumCompanionProc(*folder, window)) break;
}

namespace {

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

bool CompanionHandOver::EnumCompanionProc(const CompanionFolder& folder, const CompanionSocketEntry& window) {
  const std::pair<dev_t, ino_t> id{window.device, window.inode};
  if (std::find(companionWindows.begin(), companionWindows.end(), id) != companionWindows.end()) return false;
  companionWindows.push_back(id);

  const uint64_t deadline = CompanionConnection::SteadyNowMs() + replyBoundMs_;
  const auto link = folder.Connect(window);
  if (!link) return true; // stale, or not the user's
  std::vector<uint8_t> payload;
  std::string windowClass, title;
  if (!link->SendAll(companion::EncodeFrame(companion::kIdentify, {companion::kVersion}), deadline) ||
      !ReceiveFrame(*link, companion::kIdentity, payload, deadline) ||
      !companion::DecodeIdentity(payload, windowClass, title))
    return true;
  if (windowClass != companion::kWindowClass || !companion::TitleMatchesPort(title, portName_)) return true;

  const companion::CopyData message{uint64_t(::getpid()), companionFlag, companionText};
  // The reply only says that the terminal has handled the request; what it did is not looked at.
  if (link->SendAll(companion::EncodeFrame(companion::kCopyData, companion::EncodeCopyData(message)), deadline))
    ReceiveFrame(*link, companion::kHandled, payload, deadline);
  return true;
}
