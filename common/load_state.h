// The values the library keeps for as long as it stays loaded. Each module keeps its own in a
// small struct T of its own (whose default member values are those at load) and reaches it
// through LoadState<T>(): the first call makes the one instance and enrols it, and
// ResetLoadStates(), which start-up calls, puts every enrolled instance back to a freshly
// constructed T. A module's values are therefore reset because they exist; there is no list of
// resets to keep up to date. A process-wide mutable object anywhere else in the library is a
// mistake that the load-state test finds.
#ifndef ZVMIG_COMMON_LOAD_STATE_H_
#define ZVMIG_COMMON_LOAD_STATE_H_

#include <optional>

namespace zvmig {

// One enrolled load state. Made only by LoadState<T>().
class LoadStateSlot {
 public:
  LoadStateSlot(const LoadStateSlot&) = delete;
  LoadStateSlot& operator=(const LoadStateSlot&) = delete;

 protected:
  LoadStateSlot() = default;
  ~LoadStateSlot() = default;
  // Adds the slot, whole, to the ones ResetLoadStates resets.
  void Enrol();

 private:
  friend void ResetLoadStates();
  // Destroys the value and constructs it afresh.
  virtual void Reset() = 0;

  LoadStateSlot* next_ = nullptr;
};

namespace load_state_internal {

template <typename T>
class Slot final : public LoadStateSlot {
 public:
  Slot() {
    value_.emplace();
    Enrol();
  }
  T& value() { return *value_; }

 private:
  void Reset() override { value_.emplace(); }

  std::optional<T> value_;
};

}  // namespace load_state_internal

// The one instance of T for this load. T is a plain struct of values: its constructor must not
// reach another load state (a reset makes them all under one lock).
template <typename T>
T& LoadState() {
  static load_state_internal::Slot<T> slot;
  return slot.value();
}

// Every load state made so far back to its value at load; one made later starts there anyway.
void ResetLoadStates();

}  // namespace zvmig

#endif  // ZVMIG_COMMON_LOAD_STATE_H_
