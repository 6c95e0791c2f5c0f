#pragma once
// Threads and the few ways they hand work to each other (Windows, XP and
// later): a critical section, a counting semaphore, a thread owner and a ring
// of slots between one producing and one consuming thread.
//
// A wake-up cannot be lost: a sleeper raises its flag before it looks at the
// other side's count a last time, and the other side changes its count before
// it looks at the flag (sequentially consistent atomics, so one of the two
// sees the other); events and semaphores keep a signal until a wait takes it.
// The atomics order the memory of the slots they hand over.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>

#include "platform/unique_handle.h"

namespace bk::win {

class CriticalSection {
 public:
  CriticalSection() { ::InitializeCriticalSection(&section_); }
  ~CriticalSection() { ::DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() { ::EnterCriticalSection(&section_); }
  void Leave() { ::LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class Entered {
 public:
  explicit Entered(CriticalSection& section) : section_(section) { section_.Enter(); }
  ~Entered() { section_.Leave(); }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  CriticalSection& section_;
};

class Semaphore {
 public:
  Semaphore(LONG initial, LONG maximum) : handle_(::CreateSemaphoreA(nullptr, initial, maximum, nullptr)) {}
  bool Ok() const { return static_cast<bool>(handle_); }
  void Release(LONG count = 1) { ::ReleaseSemaphore(handle_.get(), count, nullptr); }
  void Wait() { ::WaitForSingleObject(handle_.get(), INFINITE); }

 private:
  unique_handle handle_;
};

// One thread running a function; Join (also the destructor) waits for it.
class Thread {
 public:
  Thread() = default;
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // False when the thread cannot be started (then nothing runs). The function
  // must not throw: whatever escapes it ends the thread's work there.
  bool Start(std::function<void()> work);
  void Join();
  bool Started() const { return static_cast<bool>(handle_); }

 private:
  static unsigned __stdcall Main(void* self);
  std::function<void()> work_;
  unique_handle handle_;
};

// Slots 0..count-1 passed in turn from one producing thread to one consuming
// thread and back: the producer takes the free slots in ring order and posts
// them full, the consumer takes them full in the same order and gives them
// back. Stop makes the producer's TakeFree give kStopped from then on.
//
// The counts are atomics; the events are touched only when a side has gone
// to sleep (under Wine every wait and every set is a round trip to the
// wineserver). A sleeping side is woken once a quarter of the ring is ready
// for it, at once when the other side is about to sleep itself, and when the
// producer says it is done, so neither can sleep while the other waits for it.
class SlotRing {
 public:
  static constexpr std::size_t kStopped = static_cast<std::size_t>(-1);

  explicit SlotRing(std::size_t count);
  bool Ok() const { return static_cast<bool>(full_) && static_cast<bool>(free_); }

  std::size_t TakeFree();  // producer: waits for a free slot
  void PostFull();         // producer: the slot taken last is full
  void ProducerDone();     // producer: nothing more comes (wakes the consumer)
  std::size_t TakeFull();  // consumer: waits for the next full slot
  void GiveBack();         // consumer: the slot taken last is free again
  void Stop();

 private:
  // Wakes the side sleeping on `flag`, if it sleeps.
  void Wake(std::atomic<bool>& flag, const unique_handle& event);
  template <typename Ready>
  void SleepUnless(std::atomic<bool>& flag, const unique_handle& event, Ready ready);

  std::size_t count_;
  std::size_t wakeAt_;
  std::atomic<std::size_t> produced_{0}, consumed_{0};  // slots posted full, slots given back
  std::atomic<bool> stopped_{false};
  std::atomic<bool> consumerSleeps_{false}, producerSleeps_{false};
  unique_handle full_, free_;  // auto-reset events the two sides sleep on
};

}  // namespace bk::win
