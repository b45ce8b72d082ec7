#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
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

TEST(Log, OneTimestampedLinePerMessageFromManyThreads) {
  std::mutex mu;
  std::vector<std::string> lines;
  setLogCapture([&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) logLine("audioengine: thread " + std::to_string(t));
    });
  }
  for (auto& thread : threads) thread.join();
  setLogCapture(nullptr);

  ASSERT_EQ(lines.size(), 400u);
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} audioengine: thread [0-7]\n)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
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
