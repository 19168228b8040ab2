// The engine pipe on POSIX: writes that cannot go on for ever.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "platform/pipe.h"

using namespace marvane;
using namespace std::chrono_literals;

TEST(PipeConn, AWriterIsReleasedWhenThePeerNeverReads) {
  auto [app, engine] = platform::pipePair();
  ASSERT_TRUE(app && engine);
  app->setWriteTimeout(300ms);
  const std::string big(16 * 1024 * 1024, 'x');  // far more than the socket buffers hold
  auto first = std::async(std::launch::async, [&, c = app.get()] { return c->writeAll(big.data(), big.size()); });
  if (first.wait_for(30s) != std::future_status::ready) {
    engine->close();  // let the stuck writer go so that the test can end
    FAIL() << "the write never returned while the peer did not read";
  }
  EXPECT_FALSE(first.get());
  // The stream is closed: later writers and the reader stop at once instead of queueing behind it.
  EXPECT_FALSE(app->writeAll("y", 1));
  char c;
  EXPECT_FALSE(app->readFull(&c, 1));
}

TEST(PipeConn, ASlowReaderStillGetsEveryByte) {
  auto [app, engine] = platform::pipePair();
  ASSERT_TRUE(app && engine);
  app->setWriteTimeout(30s);
  std::string big(4 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string got(big.size(), '\0');
  std::thread reader([&, e = engine.get()] {
    for (size_t off = 0; off < got.size(); off += 65536) {
      std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(e->readFull(got.data() + off, std::min<size_t>(65536, got.size() - off)));
    }
  });
  EXPECT_TRUE(app->writeAll(big.data(), big.size()));
  reader.join();
  EXPECT_TRUE(got == big);
}
