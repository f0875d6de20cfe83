#pragma once
// Raising the calling thread to the highest priority an ordinary thread may have: the engine's
// worker, whose boot-loader handshakes wait for single bytes in windows of 20 to 80 ms, and in tests
// the thread that plays the chip on the far end of a pseudo-terminal, which must answer in the time
// a chip would, not after the worker's turns.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Nice -20 when the system allows it, else the best value RLIMIT_NICE allows (its limit is 20 - nice);
// a thread without either right goes on at the priority it had.
inline void RaiseThreadPriority() {
  const id_t self = id_t(::syscall(SYS_gettid));
  if (::setpriority(PRIO_PROCESS, self, -20) == 0) return;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 20)
    (void)::setpriority(PRIO_PROCESS, self, int(20 - limit.rlim_cur));
}
