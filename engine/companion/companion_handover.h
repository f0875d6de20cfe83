#pragma once
// The hand-over of the job's port to and from the companion terminal: before a job every terminal
// window on that port is asked to release it (flag 0), after the job to take it back (flag 1).
// The terminals' windows are the sockets of the runtime folder; one that does not answer within the
// bound is left behind and the job goes on.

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
  // replyBoundMs bounds the whole exchange with one terminal window (connect, title, message, reply).
  explicit CompanionHandOver(std::string folder, unsigned replyBoundMs = 1000, uid_t expectedUid = ::getuid());

  void NotifyCompanion(const std::string& portName, unsigned flag) override;

private:
  // One window of the search: false ends the search (the window was met before).
  bool EnumCompanionProc(const CompanionFolder& folder, const CompanionSocketEntry& window);

  std::string folder_;
  unsigned replyBoundMs_;
  uid_t uid_;
  std::string portName_;

  std::string companionText;
  uint32_t companionFlag = 0;
  std::vector<std::pair<dev_t, ino_t>> companionWindows;
};
