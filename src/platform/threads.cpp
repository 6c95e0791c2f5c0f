// Threads and their hand-over (Windows).
#include "platform/threads.h"

#include <process.h>

#include <utility>

namespace bk::win {

bool Thread::Start(std::function<void()> work) {
  if (handle_) return false;
  work_ = std::move(work);
  // _beginthreadex, not CreateThread: the thread uses the C library.
  const std::uintptr_t h = ::_beginthreadex(nullptr, 0, &Thread::Main, this, 0, nullptr);
  if (h == 0) {
    work_ = nullptr;
    return false;
  }
  handle_.reset(reinterpret_cast<HANDLE>(h));
  return true;
}

void Thread::Join() {
  if (!handle_) return;
  ::WaitForSingleObject(handle_.get(), INFINITE);
  handle_.reset();
  work_ = nullptr;
}

unsigned __stdcall Thread::Main(void* self) {
  try {
    static_cast<Thread*>(self)->work_();
  } catch (...) {
    // Nothing may leave a thread; the owner learns of it through its own state.
  }
  return 0;
}

SlotRing::SlotRing(std::size_t count)
    : count_(count),
      wakeAt_(count / 4 > 0 ? count / 4 : 1),
      full_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      free_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

void SlotRing::Wake(std::atomic<bool>& flag, const unique_handle& event) {
  if (flag.exchange(false)) ::SetEvent(event.get());
}

// Sleeps on `event` with `flag` raised, unless `ready` holds once the flag
// is up (the other side checks the flag after its change, so one of the two
// sees the other).
template <typename Ready>
void SlotRing::SleepUnless(std::atomic<bool>& flag, const unique_handle& event, Ready ready) {
  flag.store(true);
  if (ready()) {
    flag.store(false);
    return;
  }
  ::WaitForSingleObject(event.get(), INFINITE);
}

std::size_t SlotRing::TakeFree() {
  for (;;) {
    if (stopped_.load()) return kStopped;
    const std::size_t produced = produced_.load();
    const auto room = [&] { return produced - consumed_.load() < count_; };
    if (room()) return produced % count_;
    // The ring is full: the consumer has every slot, so it must not sleep.
    Wake(consumerSleeps_, full_);
    SleepUnless(producerSleeps_, free_, [&] { return room() || stopped_.load(); });
  }
}

void SlotRing::PostFull() {
  const std::size_t produced = produced_.load() + 1;
  produced_.store(produced);
  if (consumerSleeps_.load() && produced - consumed_.load() >= wakeAt_) Wake(consumerSleeps_, full_);
}

void SlotRing::ProducerDone() { Wake(consumerSleeps_, full_); }

std::size_t SlotRing::TakeFull() {
  for (;;) {
    const std::size_t consumed = consumed_.load();
    const auto posted = [&] { return produced_.load() != consumed; };
    if (posted()) return consumed % count_;
    // Nothing to take: every slot is the producer's, so it must not sleep.
    Wake(producerSleeps_, free_);
    SleepUnless(consumerSleeps_, full_, posted);
  }
}

void SlotRing::GiveBack() {
  const std::size_t consumed = consumed_.load() + 1;
  consumed_.store(consumed);
  if (producerSleeps_.load() && count_ - (produced_.load() - consumed) >= wakeAt_) Wake(producerSleeps_, free_);
}

void SlotRing::Stop() {
  stopped_.store(true);
  Wake(producerSleeps_, free_);  // a producer waiting for a slot wakes and sees the stop
}

}  // namespace bk::win
