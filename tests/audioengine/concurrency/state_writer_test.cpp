#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audioengine/state_json.h"
#include "fixtures/mixer_states.h"

namespace corvane::audioengine {
namespace {

using testing::oneTrackState;

// The bridge answers calls on threads of their own, so polls and commands write states
// side by side, sessions apart when a load lands among them.
TEST(StateWriter, ServesSeveralThreadsAtOnce) {
  const MixerState one = oneTrackState({0.5, 0.25});
  const MixerState other = oneTrackState({0.125});
  const std::string oneText = mixerStateJSONText(one);
  const std::string otherText = mixerStateJSONText(other);
  MixerStateWriter writer;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const bool useOne = (i + t) % 2 == 0;
        if (writer.write(useOne ? one : other) != (useOne ? oneText : otherText)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace corvane::audioengine
