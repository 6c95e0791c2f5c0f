// Threads and their hand-over (Windows).
#include "platform/threads.h"

#include <process.h>

#include <climits>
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
    : count_(count), free_(static_cast<LONG>(count), LONG_MAX), full_(0, LONG_MAX) {}

std::size_t SlotRing::TakeFree() {
  free_.Wait();
  if (stopped_.load()) return kStopped;
  return produced_ % count_;
}

void SlotRing::PostFull() {
  ++produced_;
  full_.Release();
}

std::size_t SlotRing::TakeFull() {
  full_.Wait();
  return consumed_ % count_;
}

void SlotRing::GiveBack() {
  ++consumed_;
  free_.Release();
}

void SlotRing::Stop() {
  stopped_.store(true);
  free_.Release();  // a producer waiting for a slot wakes and sees the stop
}

}  // namespace bk::win
