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

std::size_t SlotRing::TakeFree() {
  for (;;) {
    if (stopped_.load()) return kStopped;
    const std::size_t produced = produced_.load();
    if (produced - consumed_.load() < count_) return produced % count_;
    // The ring is full: the consumer has every slot, so it must not sleep.
    Wake(consumerSleeps_, full_);
    producerSleeps_.store(true);
    if (produced - consumed_.load() < count_ || stopped_.load()) {
      producerSleeps_.store(false);
      continue;
    }
    ::WaitForSingleObject(free_.get(), INFINITE);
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
    if (produced_.load() != consumed) return consumed % count_;
    // Nothing to take: every slot is the producer's, so it must not sleep.
    Wake(producerSleeps_, free_);
    consumerSleeps_.store(true);
    if (produced_.load() != consumed) {
      consumerSleeps_.store(false);
      continue;
    }
    ::WaitForSingleObject(full_.get(), INFINITE);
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
