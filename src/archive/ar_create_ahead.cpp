// The stream's content reading thread (Windows).
#include "archive/ar_create_ahead.h"

#include <utility>

#include "archive/ar_create.h"
#include "archive/ar_create_common.h"
#include "common/io_faults.h"
#include "platform/unique_handle.h"

namespace bk::arc {

namespace {
// The one-thread stream, for tests that compare both ways.
bool g_oneThread = false;
}  // namespace

bool PipelinedStream() { return !g_oneThread; }

ContentAhead::ContentAhead(std::vector<ContentFile> files) : files_(std::move(files)) {
  try {
    pieces_.resize(kPieces);
    for (ContentPiece& p : pieces_) p.data.reset(new char[kPiece]);
    ok_ = ring_.Ok() && thread_.Start([this] { Run(); });
  } catch (...) {
    ok_ = false;
  }
}

ContentAhead::~ContentAhead() {
  ring_.Stop();
  thread_.Join();
}

const ContentPiece& ContentAhead::Next() {
  const ContentPiece& piece = pieces_[ring_.TakeFull()];
  holding_ = true;
  return piece;
}

void ContentAhead::Release() {
  if (!holding_) return;
  holding_ = false;
  ring_.GiveBack();
}

ContentPiece* ContentAhead::TakeFree() {
  const std::size_t slot = ring_.TakeFree();
  return slot == bk::win::SlotRing::kStopped ? nullptr : &pieces_[slot];
}

void ContentAhead::Post() { ring_.PostFull(); }

void ContentAhead::Run() {
  for (std::size_t i = 0; i < files_.size(); ++i)
    if (files_[i].size > 0 && !ReadFile(i)) break;
  ring_.ProducerDone();
}

// The reads of one file as the one-thread stream makes them: the seam asked
// before each piece, the open's error given for a file that cannot be
// opened. False when the reading ends here (a failed piece, or stopped).
bool ContentAhead::ReadFile(std::size_t index) {
  const ContentFile& f = files_[index];
  bk::win::unique_hfile file(::CreateFileA(f.path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  const DWORD openError = file ? 0 : ::GetLastError();
  std::uint64_t done = 0;
  while (done < f.size) {
    ContentPiece* p = TakeFree();
    if (p == nullptr) return false;
    p->file = index;
    p->asked = static_cast<DWORD>(f.size - done < kPiece ? f.size - done : kPiece);
    p->got = 0;
    p->ok = false;
    p->error = openError;
    p->closeOk = true;
    p->closeError = 0;
    if (bk::io::ShouldFail(bk::io::IoKind::kRead)) {
      p->error = ERROR_READ_FAULT;
    } else if (file) {
      p->ok = ::ReadFile(file.get(), p->data.get(), p->asked, &p->got, nullptr) != FALSE;
      if (!p->ok) p->error = ::GetLastError();
    }
    done += p->got;
    const bool failed = !p->ok || p->got != p->asked;
    p->last = failed || done >= f.size;
    if (p->last && !failed && !::CloseHandle(file.release())) {
      p->closeOk = false;
      p->closeError = ::GetLastError();
    }
    Post();
    if (failed) return false;
  }
  return true;
}

}  // namespace bk::arc

void vskarUseOneThreadStreamForTest(bool on) { bk::arc::g_oneThread = on; }
