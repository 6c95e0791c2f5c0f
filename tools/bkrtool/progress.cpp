/*
 * Draws a one-line progress report on standard error and redraws it in place after a carriage
 * return. ConsoleProgress redraws only when the caller calls Update, at most once per kRedrawMs,
 * and builds its text with the static Line. LibraryProgress starts its own thread that redraws
 * every 100 ms and reads a range and position from a named shared block, opened read-only on each
 * draw. Both pad a shorter line with spaces over the previous width and blank the line when done.
 */
#include "progress.h"

#include <windows.h>

#include <chrono>
#include <cstdio>

#include "json.h"
#include "platform/progress_block.h"
#include "platform/unique_handle.h"
#include "platform/wapi.h"

namespace bkrtool {

namespace {

// Minimum gap between redraws in Update, so at most four lines a second.
constexpr unsigned long long kRedrawMs = 250;

unsigned long long NowMs() {
  return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
}

double D(std::uint64_t n) { return static_cast<double>(n); }

// GetConsoleMode fails on a handle that is not a console, such as a pipe or file, so this is false
// when standard error is redirected.
bool ErrorIsConsole() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Binary units: 1023 gives "1023 B" and 1536 gives "1.5 KiB".
std::string Bytes(std::uint64_t n) {
  char text[32];
  if (n < 1024)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(n));
  else if (n < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", D(n) / 1024.0);
  else if (n < 1024ull * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", D(n) / (1024.0 * 1024));
  else
    std::snprintf(text, sizeof text, "%.2f GiB", D(n) / (1024.0 * 1024 * 1024));
  return text;
}

std::string Duration(double seconds) {
  // Rounds to whole seconds: 3725.4 gives "1:02:05" and 59.6 gives "1:00".
  const unsigned long long s = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
  return text;
}

}  // namespace

bool ProgressShown() { return !JsonOutput() && ErrorIsConsole(); }

ConsoleProgress::ConsoleProgress(const char* what, std::uint64_t filesTotal, std::uint64_t bytesTotal)
    : what_(what), shown_(ProgressShown()), filesTotal_(filesTotal), bytesTotal_(bytesTotal),
      start_(NowMs()) {}

ConsoleProgress::~ConsoleProgress() { Finish(); }

void ConsoleProgress::SetTotals(std::uint64_t filesTotal, std::uint64_t bytesTotal) {
  filesTotal_ = filesTotal;
  bytesTotal_ = bytesTotal;
}

std::string ConsoleProgress::Line(const char* what, std::uint64_t filesDone, std::uint64_t filesTotal,
                                  std::uint64_t bytesDone, std::uint64_t bytesTotal, double seconds) {
  std::string line = std::string(what) + ": " + std::to_string(filesDone);
  if (filesTotal != 0) line += "/" + std::to_string(filesTotal);
  line += " files";
  // With no byte counts at all, the line ends after the files, as "copy: 3/10 files".
  if (bytesDone == 0 && bytesTotal == 0) return line;
  line += ", " + Bytes(bytesDone);
  if (bytesTotal != 0) line += " of " + Bytes(bytesTotal);
  // No rate in the first 0.2 s, where a tiny elapsed time inflates it, and none at zero bytes,
  // where the time left would divide by zero. At 50 MiB of 150 MiB after 10 s: 5.0 MiB/s and "0:20
  // left".
  if (seconds > 0.2 && bytesDone > 0) {
    const double rate = D(bytesDone) / seconds;
    line += ", " + Bytes(static_cast<std::uint64_t>(rate)) + "/s";
    if (bytesTotal > bytesDone) line += ", " + Duration(D(bytesTotal - bytesDone) / rate) + " left";
  }
  return line;
}

void ConsoleProgress::Update(std::uint64_t filesDone, std::uint64_t bytesDone) {
  if (!shown_) return;
  const unsigned long long now = NowMs();
  // last_ of 0 means nothing has been drawn yet, so the first Update always draws.
  if (last_ != 0 && now - last_ < kRedrawMs) return;
  last_ = now;
  Draw(Line(what_, filesDone, filesTotal_, bytesDone, bytesTotal_, D(now - start_) / 1000.0));
}

void ConsoleProgress::Draw(const std::string& text) {
  std::string line = "\r" + text;
  // With a 30-character previous line and a 25-character one now, 5 spaces cover the old tail,
  // then a second \r and the text leave the cursor after the new text.
  if (text.size() < width_) line += std::string(width_ - text.size(), ' ') + "\r" + text;
  width_ = text.size();
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void ConsoleProgress::Finish() {
  // Resetting width_ turns a second call, such as the destructor's after an explicit Finish, into
  // nothing.
  if (!shown_ || width_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(stderr);
  width_ = 0;
}

LibraryProgress::LibraryProgress(const char* what, unsigned kind) : what_(what), kind_(kind), start_(NowMs()) {
  if (!ProgressShown()) return;
  // The first line before the work starts: a call that ends before the
  // watching thread first runs has still shown that it ran.
  Draw();
  watcher_ = std::thread([this] { Watch(); });
}

LibraryProgress::~LibraryProgress() {
  // The watcher checks stop_ after each 100 ms sleep, so the join waits about one sleep and one
  // draw at most.
  stop_ = true;
  if (watcher_.joinable()) watcher_.join();
  if (width_ != 0) {
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stderr);
  }
}

void LibraryProgress::Watch() {
  while (!stop_) {
    ::Sleep(100);
    if (stop_) break;
    Draw();
  }
}

// One line: the time passed and, while the client's progress dialog runs,
// the position the library writes into its block.
void LibraryProgress::Draw() {
  const double seconds = D(NowMs() - start_) / 1000.0;
  std::string text = std::string(what_) + ": working, " + Duration(seconds);
  // Failing to open or map the block leaves only the elapsed time on the line.
  bk::win::unique_handle mapping(vskWapiOpenFileMapping(FILE_MAP_READ, FALSE, bk::progress::BlockName(kind_), 0));
  if (mapping) {
    bk::win::unique_mapview view(::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, bk::progress::kBlockSize));
    if (view) {
      const std::uint16_t range = bk::progress::LoadField(view.get(), bk::progress::kRangeOffset);
      const std::uint16_t position = bk::progress::LoadField(view.get(), bk::progress::kPositionOffset);
      if (range != 0) {
        // Range 200 and position 50 give 25%, and time left is seconds times 150/50, three times
        // the time passed.
        text += ", " + std::to_string(position * 100u / range) + "%";
        if (position > 0 && position < range)
          text += ", " + Duration(seconds * (range - position) / D(position)) + " left";
      }
    }
  }
  std::string line = "\r" + text;
  if (text.size() < width_) line += std::string(width_ - text.size(), ' ') + "\r" + text;
  width_ = text.size();
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace bkrtool
