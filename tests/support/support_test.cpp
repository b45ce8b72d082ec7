#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane::support {
namespace {

TEST(Quote, EscapesLikeAQuotedMessageField) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // valid UTF-8 passes through
      {"bad\xff", R"("bad\xff")"},         // invalid byte is escaped
      {"\xc3", R"("\xc3")"},               // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

// The first letter of a system's message goes to lower case and nothing else changes; the
// white space around a text read from a file or the environment goes, and inner space
// stays.
TEST(Text, LowerFirstAndTrimSpace) {
  const std::pair<std::string, std::string> lowered[] = {
      {"No such file or directory", "no such file or directory"},
      {"ALSA", "aLSA"},
      {"already", "already"},
      {"", ""},
  };
  for (const auto& [in, want] : lowered) EXPECT_EQ(lowerFirst(in), want) << in;
  const std::pair<std::string, std::string> trimmed[] = {
      {" \t2.0.0\r\n", "2.0.0"},
      {"a b", "a b"},
      {"\v\f", ""},
      {"", ""},
  };
  for (const auto& [in, want] : trimmed) EXPECT_EQ(trimSpace(in), want) << in;
}

TEST(Error, WrapKeepsCauseReachable) {
  const Error inner("disk full");
  const Error outer = Error::wrap("write wav data", inner);
  EXPECT_EQ(outer.message(), "write wav data: disk full");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "disk full");
  EXPECT_EQ(Error::wrap("export", outer).root().message(), "disk full");
  EXPECT_EQ(inner.cause(), nullptr);

  Status failed = failWrap("read a.wav", Error("eof"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "read a.wav: eof");
}

// Standard error is a pipe here, read by a thread of the test while the writers run, so
// lines written in pieces by different threads would show up cut or mixed.
TEST(Log, OneTimestampedLinePerMessageFromManyThreads) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fds[1], STDERR_FILENO), 0);
  close(fds[1]);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // Long lines (over a kilobyte) make a torn write likely to show.
  const std::string filler(1200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &filler] {
      for (int i = 0; i < kLines; ++i) {
        logLine("audioengine: thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                filler);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  dup2(saved, STDERR_FILENO);  // the last writer of the pipe goes: the reader sees its end
  close(saved);
  reader.join();
  close(fds[0]);

  const std::regex shape(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} audioengine: thread ([0-7]) line (\d+) x{1200})");
  std::vector<int> next(kThreads, 0);
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < received.size()) {
    const std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "an unfinished last line";
    const std::string line = received.substr(start, end - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << "a cut or mixed line: " << line;
    // Each thread's lines arrive whole and in the order it wrote them.
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), next[thread]++);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

TEST(Log, WritesWholeLinesToStandardError) {
  // Send standard error into a pipe for the duration of the test.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  logLine("update: checked");
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  char buffer[256] = {};
  const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(
      std::regex_match(std::string(buffer, static_cast<std::size_t>(n)),
                       std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} update: checked\n)")));
}

}  // namespace
}  // namespace corvane::support
