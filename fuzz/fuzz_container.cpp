// Encoded files of every kind: the in-memory decoder and the file decoder
// must give the same result and, on success, the same bytes; counting the
// decoded bytes without keeping them must agree with both; the stream
// decoder, pair by pair and in batches on two threads, gives the file
// decoder's result and the bytes it wrote, also before a failure. The
// temporary files are removed after every input.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/ecd.h"
#include "codec/ecd_stream_decode.h"

namespace {

std::string TempName(const char* what) {
  return "/tmp/bk_fuzz_container_" + std::to_string(getpid()) + "_" + what;
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::vector<unsigned char> data;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return data;
}

 // The encoded bytes from memory, in odd-sized pieces.
class MemoryInput : public bk::ecd::ByteInput {
 public:
  MemoryInput(const std::vector<unsigned char>& data) : data_(data) {}
  long long Read(void* buffer, std::size_t n) override {
    std::size_t take = data_.size() - at_ < n ? data_.size() - at_ : n;
    if (take > 4099) take = 4099;
    std::copy(data_.begin() + static_cast<long>(at_), data_.begin() + static_cast<long>(at_ + take),
              static_cast<unsigned char*>(buffer));
    at_ += take;
    return static_cast<long long>(take);
  }

 private:
  const std::vector<unsigned char>& data_;
  std::size_t at_ = 0;
};

int ByStream(const std::vector<unsigned char>& image, bool parallel, std::vector<unsigned char>& plain) {
  MemoryInput input(image);
  bk::ecd::StreamDecoder d(input, "fuzz", image.size());
  d.SetParallel(parallel);
  const int begun = d.Begin();
  if (begun != kEcdDecodeOk) return begun;
  unsigned char buffer[40000];
  std::size_t n;
  while ((n = d.Read(buffer, sizeof buffer)) > 0) plain.insert(plain.end(), buffer, buffer + n);
  return d.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> image(data, data + size);
  std::vector<unsigned char> plain;
  bk::ecd::ImageInfo info;
  const int memory = bk::ecd::DecodeImage(image.data(), image.size(), &plain, &info);

  const std::string in = TempName("in"), out = TempName("out");
  if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::remove(out.c_str());
  const int file = vskEcdCtrlDecodeFile(in.c_str(), out.c_str());
  const std::vector<unsigned char> written = ReadAll(out);
  const bool same = file == memory && (file != kEcdDecodeOk || written == plain);
  std::remove(in.c_str());
  std::remove(out.c_str());
  if (!same) std::abort();
  for (bool parallel : {false, true}) {
    std::vector<unsigned char> streamed;
    if (ByStream(image, parallel, streamed) != file || streamed != written) std::abort();
  }

  // Counting without keeping the bytes gives the same result and sizes.
  bk::ecd::ImageInfo counted;
  if (bk::ecd::DecodeImage(image.data(), image.size(), nullptr, &counted) != memory) std::abort();
  if (memory == kEcdDecodeOk && (counted.plainSize != plain.size() || counted.blocks != info.blocks)) std::abort();
  return 0;
}
