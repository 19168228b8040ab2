// libFuzzer target: arbitrary bytes from the engine's side of the pipe, through the frame reader and the
// message decoder, as the client's reader consumes them.
#include <cstdint>
#include <cstring>
#include <string>

#include "ipc/frame.h"

namespace {

// A pipe connection that reads from a fixed buffer.
class BytesConn : public marvane::platform::PipeConn {
 public:
  BytesConn(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  marvane::Status readFull(char* buf, size_t n) override {
    if (size_ - pos_ < n) return marvane::fail("EOF");
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return {};
  }
  marvane::Status writeAll(const char*, size_t) override { return {}; }
  void close() override {}

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesConn conn(data, size);
  for (int frames = 0; frames < 64; ++frames) {
    auto payload = marvane::ipc::readFrame(conn);
    if (!payload) break;
    auto msg = marvane::ipc::decodeMessage(*payload);
    if (!msg) break;
    // What the reader does with a message: re-encode a reply-shaped request and a frame.
    (void)marvane::ipc::encodeRequest(msg->id, msg->event, std::nullopt);
    (void)marvane::ipc::encodeFrame(msg->data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return 0;
}
