#include "support/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace corvane::support {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, ClosesWhatItOwnsOnceAndNothingElse) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    FileDescriptor reader(ends[0]);
    FileDescriptor moved(std::move(reader));
    EXPECT_FALSE(reader);
    EXPECT_EQ(moved.get(), ends[0]);
    FileDescriptor writer(ends[1]);
    const int kept = writer.release();
    EXPECT_FALSE(writer);
    EXPECT_TRUE(isOpen(kept));
    writer.reset(kept);
    EXPECT_EQ(writer.close(), 0);
    EXPECT_FALSE(isOpen(ends[1]));
    EXPECT_EQ(writer.close(), 0);  // nothing held any more
  }
  EXPECT_FALSE(isOpen(ends[0]));
}

// A signal whose handler does not restart system calls, sent again and again to the thread
// that reads or writes: every transfer is cut short or interrupted many times over.
void noteSignal(int) {}

// Installs the handler for as long as a test runs. Installed once for the test, not by
// each interrupter: an interrupter ending first must not put back the default action
// (which ends the process) while another still sends the signal.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction previous_ {};
};

// Sends the signal to one thread again and again while it lives.
class Interrupter {
 public:
  explicit Interrupter(pthread_t target) {
    thread_ = std::thread([this, target] {
      while (!stop_) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~Interrupter() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(FullTransfers, CarryOnThroughInterruptionsAndShortTransfers) {
  const InterruptingSignal interruptingSignal;
  // Far more than a pipe holds, so both sides wait on each other and get cut short.
  const std::vector<std::uint8_t> sent = pattern(4 << 20);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor reader(ends[0]), writer(ends[1]);
  std::vector<std::uint8_t> received(sent.size() + 100);
  std::expected<std::size_t, int> got;
  std::thread reading([&] {
    Interrupter interrupts(pthread_self());
    got = readFull(reader.get(), received.data(), received.size());
  });
  {
    Interrupter interrupts(pthread_self());
    // Written in pieces of odd sizes, with pauses, so the reader sees short reads too.
    std::size_t done = 0;
    for (std::size_t piece = 1; done < sent.size(); piece = piece * 3 + 1) {
      const std::size_t size = std::min(piece % (1 << 20) + 1, sent.size() - done);
      ASSERT_TRUE(writeFull(writer.get(), sent.data() + done, size).has_value());
      done += size;
    }
    writer.reset();  // the end of the file, for the reader
  }
  reading.join();
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(*got, sent.size());  // fewer than asked: the file ended
  received.resize(*got);
  EXPECT_TRUE(received == sent);
}

TEST(FullTransfers, ReadAtAnOffsetAndFailures) {
  char name[] = "/tmp/corvane-fd-XXXXXX";
  FileDescriptor file(::mkstemp(name));
  ASSERT_TRUE(file);
  ::unlink(name);
  const std::vector<std::uint8_t> bytes = pattern(10000);
  ASSERT_TRUE(writeFull(file.get(), bytes.data(), bytes.size()).has_value());
  std::vector<std::uint8_t> tail(5000);
  auto got = preadFull(file.get(), tail.data(), tail.size(), 7000);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3000u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 3000, bytes.begin() + 7000));

  FileDescriptor readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto refused = writeFull(readOnly.get(), bytes.data(), bytes.size());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EBADF);
  auto full = writeFull(FileDescriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC)).get(),
                        bytes.data(), bytes.size());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), ENOSPC);
  EXPECT_FALSE(readFull(-1, tail.data(), tail.size()).has_value());
}

}  // namespace
}  // namespace corvane::support
