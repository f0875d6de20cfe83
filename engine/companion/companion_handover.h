#pragma once
// The hand-over of the job's port to and from the companion terminal: before a job every terminal
// window on that port is asked to release it (flag 0), after the job to take it back (flag 1).
// The terminals' windows are the sockets of the runtime folder. One window's exchange is bounded,
// and so is the whole walk: a window that does not answer within its time is left behind and named,
// the windows the walk no longer reaches are not asked, and the job goes on. A stop request ends
// the walk.

#include "engine/engine_interfaces.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CompanionFolder;
struct CompanionSocketEntry;

class CompanionHandOver : public CompanionNotifier {
public:
  // replyBoundMs bounds the whole exchange with one terminal window (connect, title, message, reply),
  // walkBoundMs the notification of all windows together.
  explicit CompanionHandOver(std::string folder, unsigned replyBoundMs = 1000, uid_t expectedUid = ::getuid(),
                             unsigned walkBoundMs = 2000);

  std::vector<std::string> NotifyCompanion(const std::string& portName, unsigned flag,
                                           const std::atomic<bool>& stop) override;

private:
  // One window of the search: false ends the search (the window was met before, or the walk's time is up).
  bool EnumCompanionProc(const CompanionFolder& folder, const CompanionSocketEntry& window);

  std::string folder_;
  unsigned replyBoundMs_;
  uid_t uid_;
  unsigned walkBoundMs_;
  std::string portName_;
  uint64_t walkDeadline_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<std::string> unanswered_;

  std::string companionText;
  uint32_t companionFlag = 0;
  std::vector<std::pair<dev_t, ino_t>> companionWindows;
};
