#include "common/load_state.h"

#include <mutex>

namespace zvmig {

namespace {

// The enrolled slots, newest first, and the lock over the list (two threads may make their
// first use of two load states at once). Both are constant-initialized, so a slot may enrol
// during any other object's dynamic initialization.
LoadStateSlot* gLoadStates = nullptr;
std::mutex gLoadStatesLock;

}  // namespace

void LoadStateSlot::Enrol() {
  std::lock_guard<std::mutex> lock(gLoadStatesLock);
  next_ = gLoadStates;
  gLoadStates = this;
}

void ResetLoadStates() {
  std::lock_guard<std::mutex> lock(gLoadStatesLock);
  for (LoadStateSlot* s = gLoadStates; s != nullptr; s = s->next_) s->Reset();
}

}  // namespace zvmig
