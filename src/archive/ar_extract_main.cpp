// The extraction entry points (Windows): vskarMain, which decodes an
// encoded archive in place first; vskarCreateUnarcNewFile for a plain archive
// of the current layout; vskarRestoreArchive, which decodes as it extracts
// and never changes the archive.
#include <cerrno>
#include <cstring>
#include <string>

#include "archive/ar_extract.h"
#include "archive/ar_extract_internal.h"
#include "archive/ar_extract_pipeline.h"
#include "archive/ar_paths.h"
#include "logging/log.h"
#include "platform/unique_handle.h"
#include "platform/wapi.h"

namespace bk::ar::ex {

namespace {

// File-system redirection off and the client log open for one call.
class CallScope {
 public:
  // The members are built in declaration order, so redirection is off before the log opens; the
  // destructor body closes the log first, and redirection_ is restored only afterwards.
  CallScope() : log_(vskLogOpen("CLIENT.log")) {}
  ~CallScope() { vskLogClose(log_); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  bk::win::RedirectionOff redirection_;
  VskLogHandle log_;
};

// Opens the archive for reading and lets others read it too. On failure it writes both log lines
// and returns the empty handle, which the caller tests.
UniqueFile OpenArchive(const char* archivePath) {
  UniqueFile file(::CreateFileA(archivePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    ApiWindows(kSourceMain, __LINE__, ::GetLastError(), "CreateFile OPEN_EXISTING error, %s", archivePath);
    Line("vskarMain Error, %s is Nothing", archivePath);
  }
  return file;
}

enum class Layout { kEncoded, kLegacy, kCurrent, kUnreadable };

// Looks at the head of the open archive (read from its start).
Layout DetectLayout(HandleReader& reader, const char* archivePath) {
  // The head is one legacy header long. A file shorter than that is not a read failure: its
  // missing bytes are zeroed below, so both tests always see a full buffer.
  unsigned char head[kLegacyHeaderSize];
  const std::size_t got = reader.Read(head, sizeof head);
  if (reader.Failed()) {
    ApiWindows(kSourceMain, __LINE__, reader.Error(), "ReadFile, Path=%s", archivePath);
    Line("vskarMain Error, %s is Nothing", archivePath);
    return Layout::kUnreadable;
  }
  if (got < sizeof head) std::memset(head + got, 0, sizeof head - got);
  // The encoded test comes first, so an encoded head is never taken for the legacy layout.
  if (IsEncodedHead(head)) return Layout::kEncoded;
  return IsLegacyLayout(head, sizeof head) ? Layout::kLegacy : Layout::kCurrent;
}

}  // namespace

}  // namespace bk::ar::ex

using namespace bk::ar::ex;

// Returns -1 on its own failures, or ExtractCurrent's nonzero result. When keep is 0, the archive
// is deleted only after a successful extraction and close.
int vskarCreateUnarcNewFile(const char* archivePath, const char* targetDir, int keep) {
  try {
    const bool progress = bk::ar::IsProgressName(archivePath);
    // A missing archive is told apart here, with its own log line, before any open is tried.
    if (::GetFileAttributesA(archivePath) == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      ApiWindows(kSourceNew, __LINE__, error, "GetFileAttributes, Path=%s", archivePath);
      Line("GetFileAttributes:RFilePath_ERROR:ON UnarcFile %s %d", archivePath, static_cast<int>(error));
      return -1;
    }
    bk::win::unique_any<bk::win::traits::File> file(
        ::CreateFileA(archivePath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
      const DWORD error = ::GetLastError();
      ApiWindows(kSourceNew, __LINE__, error, "CreateFile, Path=%s", archivePath);
      Line("CreateFile_ERROR:File = %s, ERR = %ld", archivePath, static_cast<long>(error));
      return -1;
    }
    HandleReader reader(file.get());
    // A reader whose buffer could not be allocated is logged as ENOMEM with the kPiece size.
    if (!reader.Ok()) {
      ApiCLibrary(kSourceNew, __LINE__, ENOMEM, "malloc, Size=%d", static_cast<int>(kPiece));
      Line("malloc_ERROR:ON arCreateUnarcFile %d", static_cast<int>(kPiece));
      return -1;
    }
    PlainInput input(reader);
    const int rc = ExtractCurrent(input, archivePath, targetDir, progress);
    // The handle is released and closed here so the close's own error can be checked. A failed
    // close returns -1 even when the extraction succeeded.
    if (!::CloseHandle(file.release())) {
      ApiWindows(kSourceNew, __LINE__, ::GetLastError(), "CloseHandle, Path=%s", archivePath);
      Line("CloseHandle_ERROR:ON arCreateUnarcFile");
      return -1;
    }
    // A failed extraction returns its result and leaves the archive in place whatever keep says.
    if (rc != 0) return rc;
    // After a failed first delete, up to kDeleteRetries more tries follow, each after RetryWait.
    // The logged error is the last failed try's.
    if (keep == 0 && !::DeleteFileA(archivePath)) {
      bool deleted = false;
      for (int attempt = 0; attempt < kDeleteRetries && !deleted; ++attempt) {
        RetryWait();
        deleted = ::DeleteFileA(archivePath) != FALSE;
      }
      if (!deleted) {
        const DWORD error = ::GetLastError();
        ApiWindows(kSourceNew, __LINE__, error, "DeleteFile, Path=%s", archivePath);
        Line("DeleteFile_ERROR:ON arCreateUnarcFile:File = %s, ERR = %d", archivePath, static_cast<int>(error));
        return -1;
      }
    }
    return 0;
  } catch (...) {
    Line("vskarCreateUnarcNewFile: unexpected failure %s", archivePath);
    return -1;
  }
}

int vskarMain(const char* archivePath, const char* targetDir, int keep) {
  try {
    // The scope covers the whole call, including the nested vskarCreateUnarcNewFile and
    // arCreateUnarcFile.
    CallScope scope;
    Layout layout;
    {
      // The handle lives only in this block, so it is closed before the archive is moved or
      // reopened. vskarCreateUnarcNewFile opens it with share mode 0, which fails while another
      // handle is open.
      auto file = OpenArchive(archivePath);
      if (!file) return -1;
      HandleReader reader(file.get());
      layout = DetectLayout(reader, archivePath);
    }
    if (layout == Layout::kUnreadable) return -1;
    // The legacy layout goes to arCreateUnarcFile with the same keep.
    if (layout == Layout::kLegacy) return arCreateUnarcFile(archivePath, targetDir, keep);
    if (layout == Layout::kEncoded) {
      // For "D:\b\x.ar" the work copy is "D:\b\x.ar.dcd". A stale copy is deleted first, because
      // MoveFileA fails when its target exists.
      const std::string work = std::string(archivePath) + ".dcd";
      ::DeleteFileA(work.c_str());
      if (!::MoveFileA(archivePath, work.c_str())) {
        const DWORD error = ::GetLastError();
        ApiWindows(kSourceMain, __LINE__, error, "MoveFile, From %s To %s", archivePath, work.c_str());
        Line("MoveFile Error On vskarMain %s %d", archivePath, static_cast<int>(error));
        return -1;  // nothing moved: the archive is where it was
      }
      // The decoded archive is written back under the original name, from the work copy.
      if (vskEcdCtrlDecodeFile(work.c_str(), archivePath) != kEcdDecodeOk) {
        ::DeleteFileA(archivePath);
        Line("vskEcdCtrlDecodeFile Error %s", archivePath);
        // The work copy is the only copy of the saved files: it goes back
        // under the archive's own name.
        if (!::MoveFileA(work.c_str(), archivePath))
          ApiWindows(kSourceMain, __LINE__, ::GetLastError(), "MoveFile, From %s To %s", work.c_str(), archivePath);
        return -1;
      }
      ::DeleteFileA(work.c_str());
    }
    // Both a decoded archive and one of the current layout are extracted here. On failure with
    // keep 0, the archive is deleted here as well.
    const int rc = vskarCreateUnarcNewFile(archivePath, targetDir, keep);
    if (rc != 0) {
      if (keep == 0) ::DeleteFileA(archivePath);
      Line("vskarCreateUnarcNewFile Error %s %d", archivePath, rc);
    }
    return rc;
  } catch (...) {
    Line("vskarMain: unexpected failure %s", archivePath);
    return -1;
  }
}

// Keep is always 1 here. An encoded archive is decoded from the open handle while it is extracted,
// so no decoded file is written and the archive is never moved.
int vskarRestoreArchive(const char* archivePath, const char* targetDir) {
  try {
    CallScope scope;
    auto file = OpenArchive(archivePath);
    if (!file) return -1;
    Layout layout;
    {
      HandleReader reader(file.get());
      layout = DetectLayout(reader, archivePath);
    }
    if (layout == Layout::kUnreadable) return -1;
    if (layout != Layout::kEncoded) {
      // The handle is closed before delegating, since both extractors open the archive themselves.
      file.reset();
      if (layout == Layout::kLegacy) return arCreateUnarcFile(archivePath, targetDir, 1);
      const int rc = vskarCreateUnarcNewFile(archivePath, targetDir, 1);
      if (rc != 0) Line("vskarCreateUnarcNewFile Error %s %d", archivePath, rc);
      return rc;
    }
    // DetectLayout has read the head, so the decoder must start again from byte 0.
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) {
      ApiWindows(kSourceMain, __LINE__, ::GetLastError(), "SetFilePointer, Path=%s", archivePath);
      Line("vskEcdCtrlDecodeFile Error %s", archivePath);
      return -1;
    }
    HandleReader reader(file.get());
    if (!reader.Ok()) {
      ApiCLibrary(kSourceMain, __LINE__, ENOMEM, "malloc, Size=%d", static_cast<int>(kPiece));
      Line("vskEcdCtrlDecodeFile Error %s", archivePath);
      return -1;
    }
    HandleByteInput bytes(reader);
    // The decoder is given the whole file size as its input length.
    bk::ecd::StreamDecoder decoder(bytes, archivePath, reader.FileSize());
    decoder.SetParallel(PipelinedExtraction());  // blocks decoded a batch at a time on two threads
    if (decoder.Begin() != kEcdDecodeOk) {
      Line("vskEcdCtrlDecodeFile Error %s", archivePath);
      return -1;
    }
    const bool progress = bk::ar::IsProgressName(archivePath);
    int rc;
    bool aheadFailed = false;
    if (PipelinedExtraction()) {
      DecodeAhead input(decoder, reader, archivePath);
      if (!input.Ok()) {
        ApiCLibrary(kSourceMain, __LINE__, ENOMEM, "malloc, Size=%d", static_cast<int>(kPiece));
        Line("vskEcdCtrlDecodeFile Error %s", archivePath);
        return -1;
      }
      rc = ExtractCurrent(input, archivePath, targetDir, progress);
      // Stop joins the decoding thread before DecodeFailed is read and before the decoder is
      // finished on this thread.
      input.Stop();
      aheadFailed = input.DecodeFailed();
    } else {
      DecodedInput input(decoder, reader, archivePath);
      rc = ExtractCurrent(input, archivePath, targetDir, progress);
    }
    // vskarMain decodes the whole file before it extracts anything: a defect
    // after the archive's end fails it all the same.
    if (rc == 0 && (aheadFailed || decoder.Finish() != kEcdDecodeOk)) {
      Line("vskEcdCtrlDecodeFile Error %s", archivePath);
      rc = -1;
    }
    // Any failure, from extraction or from decoding, gets this one summary line.
    if (rc != 0) Line("vskarCreateUnarcNewFile Error %s %d", archivePath, rc);
    return rc;
  } catch (...) {
    Line("vskarRestoreArchive: unexpected failure %s", archivePath);
    return -1;
  }
}
