#pragma once
// The contents of a planned archive's files, read on a thread of its own in
// the order the stream needs them, a few 256 KiB pieces ahead of the encoder
// (Windows). The reading thread logs nothing: each piece carries what its
// read met, and the caller reports it exactly where the one-thread stream
// reports it.
//
//   ContentAhead ahead(paths and sizes);     // starts reading
//   const ContentPiece& p = ahead.Next();    // pieces in order, file by file
//   ... use p.data, p.length ...
//   ahead.Release();                         // gives the piece back
//
// The destructor stops the thread and joins it, on every path.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace bk::arc {

// True unless a test asked for the one-thread stream.
bool PipelinedStream();

struct ContentFile {
  const std::string* path;
  std::uint64_t size;  // 0: nothing is read (no open either)
};

struct ContentPiece {
  std::unique_ptr<char[]> data;
  std::size_t file = 0;    // index into the files given
  DWORD asked = 0;         // bytes asked for
  DWORD got = 0;           // bytes read
  bool ok = false;         // the read call succeeded (the seam did not refuse it)
  DWORD error = 0;         // why not (the open's error when the file could not be opened)
  bool last = false;       // the file's last piece, or a failed one
  bool closeOk = true;     // last piece: the file's close
  DWORD closeError = 0;
};

class ContentAhead {
 public:
  static constexpr std::size_t kPieces = 32;  // 8 MiB: many small files ahead

  explicit ContentAhead(std::vector<ContentFile> files);
  ~ContentAhead();
  ContentAhead(const ContentAhead&) = delete;
  ContentAhead& operator=(const ContentAhead&) = delete;

  bool Ok() const { return ok_; }
  // The next piece (waits for it); valid until Release.
  const ContentPiece& Next();
  void Release();

 private:
  void Run();
  bool ReadFile(std::size_t index);
  ContentPiece* TakeFree();
  void Post();  // the piece taken last is filled

  std::vector<ContentFile> files_;
  std::vector<ContentPiece> pieces_;
  bk::win::SlotRing ring_{kPieces};
  bool holding_ = false;  // the caller holds a piece (between Next and Release)
  bool ok_ = false;
  bk::win::Thread thread_;
};

}  // namespace bk::arc
