// The extraction's closer and decoding threads (Windows).
#include "archive/ar_extract_pipeline.h"

#include <cstring>
#include <new>
#include <utility>

#include "archive/ar_extract.h"

namespace bk::ar::ex {

namespace {

// The one-thread extraction, for tests that compare both ways.
bool g_oneThread = false;

// Only ASCII a–z are raised; every other byte stays as it is. For example, "c:\Dir\ä.txt" becomes
// "C:\DIR\ä.TXT".
std::string Folded(const std::string& path) {
  std::string folded(path);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

}  // namespace

std::string FoldedPath(const std::string& path) { return Folded(path); }

bool PipelinedExtraction() { return !g_oneThread; }

// The steps run in a fixed order: flush, then times and attributes, then close. The fail lambda
// records the failed call and its error and closes the handle through reset. Its copy of out is
// returned, so a failed flush or close ends the job there.
CloseOutcome RunCloseJob(CloseJob& job) {
  CloseOutcome out;
  out.path = std::move(job.path);
  out.attributes = job.attributes;
  auto fail = [&](const char* call, DWORD error) {
    out.failedCall = call;
    out.failedError = error;
    job.file.reset();
    return out;
  };
  // The fault seam's answer fails the flush with ERROR_WRITE_FAULT without calling
  // FlushFileBuffers.
  if (job.failFlush) return fail("FlushFileBuffers", ERROR_WRITE_FAULT);
  if (!::FlushFileBuffers(job.file.get())) return fail("FlushFileBuffers", ::GetLastError());

  // With no handle call available, or when the call refuses, everything falls through to the
  // step-by-step path below.
  if (SetInfoCall setInfo = HandleInfoCall()) {
    BasicInfo info{};
    // Without valid times, both stay zero in info. After a successful call they are still reported
    // as failed, with ERROR_INVALID_PARAMETER.
    if (job.timesOk) {
      info.lastAccessTime = Ticks(job.access);
      info.lastWriteTime = Ticks(job.modification);
    }
    info.fileAttributes = SettableAttributes(job.attributes);
    if (setInfo(job.file.get(), kFileBasicInfo, &info, sizeof info)) {
      if (!job.timesOk) {
        out.timesFailed = true;
        out.timesError = ERROR_INVALID_PARAMETER;
      }
      if (!::CloseHandle(job.file.release())) return fail("CloseHandle", ::GetLastError());
      return out;
    }
    // Not taken on the handle: the steps one by one, as below.
  }
  // Step by step, the times are set on the handle and the attributes by path, but only after the
  // close. A failure of either is recorded and does not fail the job.
  if (!job.timesOk) {
    out.timesFailed = true;
    out.timesError = ERROR_INVALID_PARAMETER;
  } else if (!::SetFileTime(job.file.get(), nullptr, &job.access, &job.modification)) {
    out.timesFailed = true;
    out.timesError = ::GetLastError();
  }
  if (!::CloseHandle(job.file.release())) return fail("CloseHandle", ::GetLastError());
  if (!::SetFileAttributesA(out.path.c_str(), SettableAttributes(job.attributes))) {
    out.attributesFailed = true;
    out.attributesError = ::GetLastError();
  }
  return out;
}

// --- FileCloser ----------------------------------------------------------------------

FileCloser::FileCloser(bool threaded) : threaded_(threaded) {
  // Unthreaded, no events or threads are made.
  if (!threaded_) return;
  // The second argument FALSE makes both events auto-reset: one SetEvent wakes one wait and clears
  // itself.
  room_.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
  idle_.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (room_ && idle_ && work_.Ok()) {
    try {
      while (started_ < kThreads && threads_[started_].Start([this] { Run(); })) ++started_;
    } catch (...) {
      // Fewer threads than asked.
    }
  }
  // No thread: each job runs in Submit.
  if (started_ == 0) threaded_ = false;
}

// stop_ is only acted on once jobs_ is empty, so every queued job still runs. The semaphore is
// released once per sleeping thread, and the count is zeroed to match, before all started threads
// are joined.
FileCloser::~FileCloser() {
  if (started_ == 0) return;
  LONG sleeping;
  {
    bk::win::Entered guard(lock_);
    stop_ = true;  // the threads finish every job first
    sleeping = static_cast<LONG>(sleepingThreads_);
    sleepingThreads_ = 0;
  }
  if (sleeping > 0) work_.Release(sleeping);
  for (std::size_t i = 0; i < started_; ++i) threads_[i].Join();
}

// Unthreaded, the job runs here and its outcome is kept under its number. held_ is not used on
// this path.
void FileCloser::Submit(CloseJob job) {
  if (!threaded_) {
    CloseOutcome outcome = RunCloseJob(job);
    bk::win::Entered guard(lock_);
    outcomes_.emplace(nextJob_++, std::move(outcome));
    return;
  }
  job.folded = Folded(job.path);
  lock_.Enter();
  // Submit waits while 32 jobs are pending. RunJobs signals room_ once pending falls to 16, and
  // the loop checks the count again.
  while (pending_ >= kMaxPending) {
    submitterSleeps_ = true;
    lock_.Leave();
    ::WaitForSingleObject(room_.get(), INFINITE);
    lock_.Enter();
  }
  try {
    held_.insert(job.folded);
    jobs_.emplace_back(nextJob_++, std::move(job));
  } catch (...) {
    lock_.Leave();
    throw;
  }
  // A sleeper's count is taken under the lock, so two Submits never wake the same thread. The
  // semaphore is released after the lock is left.
  ++pending_;
  const bool wake = sleepingThreads_ > 0;
  if (wake) --sleepingThreads_;
  lock_.Leave();
  if (wake) work_.Release();
}

// Outcomes leave only in unbroken number order. For example, with jobs 0 and 2 done, only 0 is
// taken; 2 waits for 1.
void FileCloser::TakeDone(std::vector<CloseOutcome>& out) {
  bk::win::Entered guard(lock_);
  for (auto it = outcomes_.find(nextOutcome_); it != outcomes_.end(); it = outcomes_.find(++nextOutcome_)) {
    out.push_back(std::move(it->second));
    outcomes_.erase(it);
  }
}

// idle_ is set by RunJobs when the last pending job finishes.
void FileCloser::Drain() {
  if (!threaded_) return;
  lock_.Enter();
  while (pending_ > 0) {
    drainerSleeps_ = true;
    lock_.Leave();
    ::WaitForSingleObject(idle_.get(), INFINITE);
    lock_.Enter();
  }
  lock_.Leave();
}

bool FileCloser::Broken() {
  bk::win::Entered guard(lock_);
  return broken_;
}

bool FileCloser::Holds(const std::string& foldedPath) {
  bk::win::Entered guard(lock_);
  return held_.count(foldedPath) != 0;
}

// The lock is held on entry to RunJobs; RunJobs leaves it only around waits and job runs.
void FileCloser::Run() {
  lock_.Enter();
  RunJobs();
  lock_.Leave();
}

void FileCloser::RunJobs() {
  for (;;) {
    while (jobs_.empty()) {
      if (stop_) return;
      ++sleepingThreads_;
      lock_.Leave();
      work_.Wait();
      lock_.Enter();
    }
    // The number travels with the job, so outcomes keep handing-over order even when threads
    // finish out of order.
    const std::uint64_t number = jobs_.front().first;
    CloseJob job = std::move(jobs_.front().second);
    jobs_.pop_front();
    lock_.Leave();
    CloseOutcome outcome = RunCloseJob(job);
    lock_.Enter();
    // held_ is a multiset: one copy is erased through find. erase(key) would also drop a second
    // pending job for the same path.
    held_.erase(held_.find(job.folded));
    try {
      outcomes_.emplace(number, std::move(outcome));
    } catch (...) {
      // The outcome is lost; Broken then reports it, and the extraction fails.
      broken_ = true;
    }
    --pending_;
    if (submitterSleeps_ && pending_ <= kMaxPending / 2) {
      submitterSleeps_ = false;
      ::SetEvent(room_.get());
    }
    if (drainerSleeps_ && pending_ == 0) {
      drainerSleeps_ = false;
      ::SetEvent(idle_.get());
    }
  }
}

// --- DecodeAhead ---------------------------------------------------------------------

DecodeAhead::DecodeAhead(bk::ecd::StreamDecoder& decoder, HandleReader& reader, const char* archivePath)
    : decoder_(decoder), reader_(reader), archivePath_(archivePath) {
  try {
    // Every block gets a kPiece buffer before the thread starts. Any throw, or a ring or thread
    // failure, leaves ok_ false.
    blocks_.resize(kBlocks);
    for (Block& b : blocks_) b.data.reset(new unsigned char[kPiece]);
    ok_ = ring_.Ok() && thread_.Start([this] { Run(); });
  } catch (...) {
    ok_ = false;
  }
}

DecodeAhead::~DecodeAhead() { Stop(); }

void DecodeAhead::Stop() {
  ring_.Stop();
  thread_.Join();
}

// ProducerDone runs however DecodeBlocks ends, stopped or at the last block.
void DecodeAhead::Run() {
  DecodeBlocks();
  ring_.ProducerDone();
}

void DecodeAhead::DecodeBlocks() {
  for (;;) {
    const std::size_t slot = ring_.TakeFree();
    if (slot == bk::win::SlotRing::kStopped) return;
    Block& b = blocks_[slot];
    bool threw = false;
    try {
      b.length = decoder_.Read(b.data.get(), kPiece);
      b.status = decoder_.Status();
    } catch (...) {
      threw = true;  // no exception leaves the thread: the decoding ends failed
      b.length = 0;
      b.status = -1;
    }
    // A block shorter than kPiece is the last. For example, with exactly 2×kPiece plain bytes, a
    // third block of length 0 is the last one.
    b.last = b.length < kPiece;
    if (threw) {
      b.error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (b.last) {
      // The reader's error comes first, then ERROR_INVALID_DATA for a bad decoder status, else
      // ERROR_HANDLE_EOF for a clean end.
      if (reader_.Failed())
        b.error = reader_.Error();
      else
        b.error = b.status != kEcdDecodeOk ? ERROR_INVALID_DATA : ERROR_HANDLE_EOF;
    }
    // Any block with a bad status marks the decoding failed, not just the last one.
    if (b.status != kEcdDecodeOk) decodeFailed_ = true;
    ring_.PostFull();
    if (b.last) return;
  }
}

// The used block is returned to the ring before the next full one is awaited.
bool DecodeAhead::NextBlock() {
  if (haveCurrent_) {
    haveCurrent_ = false;
    ring_.GiveBack();
  }
  current_ = ring_.TakeFull();
  haveCurrent_ = true;
  offset_ = 0;
  return true;
}

// Read copies across blocks until n bytes are given or the last block is used up. Once ended_ is
// set, it stays set.
std::size_t DecodeAhead::Read(void* out, std::size_t n) {
  auto* to = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < n && !ended_) {
    if (!haveCurrent_ || offset_ == blocks_[current_].length) {
      if (haveCurrent_ && blocks_[current_].last) {
        ended_ = true;
        break;
      }
      NextBlock();
      continue;
    }
    const Block& b = blocks_[current_];
    // take is the smaller of what remains in the block and what is still asked. For example, with
    // length 100, offset 60 and 70 still asked, take is 40.
    const std::size_t take = b.length - offset_ < n - done ? b.length - offset_ : n - done;
    std::memcpy(to + done, b.data.get() + offset_, take);
    offset_ += take;
    done += take;
  }
  // error_ is set only by a short read at the last block. reported_ keeps the decoding failure
  // line to one.
  if (done < n && haveCurrent_ && blocks_[current_].last) {
    const Block& b = blocks_[current_];
    error_ = b.error;
    if (b.status != kEcdDecodeOk && !reported_) {
      reported_ = true;
      Line("vskEcdCtrlDecodeFile Error %s", archivePath_);
    }
  }
  return done;
}

}  // namespace bk::ar::ex

// Sets the flag that PipelinedExtraction reads, so only calls made after it see the change.
void vskarUseOneThreadForTest(bool on) { bk::ar::ex::g_oneThread = on; }
