// Following a growing file: lines in order, a file created later, truncation and replacement read
// from the start, carriage returns dropped, an endless line handed over in pieces.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/tail.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;

namespace {

// Runs followFile on a jthread whose stop token ends it when the fixture is destroyed. Each line
// is appended under mu_ and cv_ is notified, so waitLines can block until enough lines have
// arrived. worker_ is declared last and so is destroyed first, which stops and joins the thread
// before the vector, mutex and condition variable its callback uses are gone.
class Tail : public ::testing::Test {
 protected:
  // The options are captured by value because the thread outlives this call.
  void start(marvane::platform::TailOptions o = {}) {
    worker_ = std::jthread([this, o](std::stop_token st) {
      marvane::platform::followFile(path_, [this](std::string_view l) {
        std::lock_guard lock(mu_);
        lines_.emplace_back(l);
        cv_.notify_all();
      }, st, o);
    });
  }
  void append(const std::string& text) {
    std::ofstream(path_, std::ios::app | std::ios::binary) << text;
  }
  bool waitLines(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return lines_.size() >= n; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  testsupport::TempDir dir_;
  // This initializer uses dir_, which works only because dir_ is declared above it.
  std::string path_ = dir_.file("sinais.csv");
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::jthread worker_;
};

}  // namespace

TEST_F(Tail, LinesInOrderFromAFileCreatedLater) {
  start();
  // The pause lets followFile start before the file exists, so the test covers a file created
  // later.
  std::this_thread::sleep_for(50ms);
  // The first line ends in "\r\n" and the CR is dropped. The second line is split across two
  // appends and comes out whole as "1,trig,a".
  append("t_ms,kind\r\n1,trig");
  append(",a\n2,sec\n");
  ASSERT_TRUE(waitLines(3));
  EXPECT_EQ(lines(), (std::vector<std::string>{"t_ms,kind", "1,trig,a", "2,sec"}));
}

TEST_F(Tail, TruncatedOrReplacedFilesAreReadAgainFromTheStart) {
  append("a\nb\n");
  start();
  ASSERT_TRUE(waitLines(2));
  // The file shrinks to the shorter "c\n", which is read from its start.
  std::ofstream(path_, std::ios::trunc) << "c\n";
  ASSERT_TRUE(waitLines(3));
  // The file is replaced by a rename rather than rewritten in place; its three lines are still
  // read from the start.
  std::filesystem::remove(path_);
  std::ofstream(dir_.file("other.csv")) << "d\ne\nf\n";
  std::filesystem::rename(dir_.file("other.csv"), path_);
  ASSERT_TRUE(waitLines(6));
  EXPECT_EQ(lines(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
}

TEST_F(Tail, AnEndlessLineIsHandedOverInPieces) {
  marvane::platform::TailOptions o;
  // With reads of at most 64 bytes and a limit of 100 bytes for an unfinished line, 250 bytes with
  // no newline must come out as at least two pieces, each over 100 bytes. After the newline
  // arrives, "ok" still comes out as its own line.
  o.maxPartial = 100;
  o.maxRead = 64;
  start(o);
  append(std::string(250, 'x'));
  ASSERT_TRUE(waitLines(2));
  for (const auto& l : lines()) EXPECT_GT(l.size(), 100u);
  append("\nok\n");
  ASSERT_TRUE(waitLines(4));
  EXPECT_EQ(lines().back(), "ok");
}
