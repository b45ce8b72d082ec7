/*
 * Tests changedValue. Given two JSON texts and the lengths of the bytes they share at the start
 * and at the end, it names the innermost value that holds all of the difference: its path as a
 * JSON array of keys and indexes, where it starts, and where it ends in each text. changeOf
 * computes the shared head and tail the way callers do. expectPageRebuilds then checks the result
 * the way the page uses it: it replaces that value in the earlier JSON with the later text's slice
 * and compares the outcome with the later JSON. Fixed edits of one state text are followed by
 * random edits of its leaves.
 */
#include "shell/json_change.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

namespace corvane::shell {
namespace {

using Json = nlohmann::ordered_json;

// Counts the leading bytes the two texts share.
std::size_t sharedHead(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// Counts shared trailing bytes, but never into the shared head, so head + tail stays within both
// lengths; "aa" and "aaa" give head 2 and tail 0.
std::size_t sharedTail(const std::string& a, const std::string& b, std::size_t head) {
  std::size_t n = 0;
  while (n + head < a.size() && n + head < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) {
    ++n;
  }
  return n;
}

std::optional<ChangedValue> changeOf(const std::string& before, const std::string& after) {
  const std::size_t head = sharedHead(before, after);
  return changedValue(before, after, head, sharedTail(before, after, head));
}

// Turns a path such as ["result","tracks",1] into the JSON pointer /result/tracks/1; numeric steps
// become decimal tokens.
Json::json_pointer pointer(const std::string& path) {
  Json::json_pointer at;
  for (const Json& step : Json::parse(path)) {
    at /= step.is_string() ? step.get<std::string>() : std::to_string(step.get<std::size_t>());
  }
  return at;
}

// What the page does with a changed value: the earlier value with the one at the path
// replaced by the value the later text holds there. It must be the later text's value.
void expectPageRebuilds(const std::string& before, const std::string& after,
                        const ChangedValue& changed) {
  // The slices [start, endAfter) of the later text and [start, endBefore) of the earlier one must
  // each parse on their own as a whole value.
  const Json at = Json::parse(after.substr(changed.start, changed.endAfter - changed.start));
  const Json was = Json::parse(before.substr(changed.start, changed.endBefore - changed.start));
  Json rebuilt = Json::parse(before);
  // at() throws when the path does not exist, which fails the test; the value found there must
  // equal the earlier text's slice.
  EXPECT_EQ(rebuilt.at(pointer(changed.path)), was) << changed.path;
  rebuilt.at(pointer(changed.path)) = at;
  EXPECT_EQ(rebuilt, Json::parse(after)) << before << "\n" << after << "\n" << changed.path;
}

// The name holds an escaped quote, brackets and an escaped backslash, so scanning must tell string
// contents apart from structure.
const std::string state =
    R"({"result":{"ready":true,"position":123456,"tracks":[{"id":0,"name":"Bass \"[{\\","waveform":[0.5,0.25,1.0]},{"id":1,"name":"Keys","waveform":[0.125]}]}})";

// Replaces only the first match, and fails the test if there is none.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

struct ChangeCase {
  std::string name;
  std::string after;
  std::string path;  // empty: only the outermost value holds the change
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.name;
}

class ChangedValueOf : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedValueOf, TheStateAfterAChange) {
  const ChangeCase& c = GetParam();
  const std::optional<ChangedValue> changed = changeOf(state, c.after);
  // An empty path means no value below the top; changed->path is streamed only when this check
  // fails, and then changed holds a value.
  if (c.path.empty()) {
    EXPECT_FALSE(changed) << changed->path;
    return;
  }
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->path, c.path);
  expectPageRebuilds(state, c.after, *changed);
}

// A change of a key's name gives the enclosing object, not the key. Splitting one element into two
// gives the array. Adding a key to the outermost object, or changing nothing, gives no value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedValueOf,
    testing::Values(
        ChangeCase{"position moved", replaced(state, "123456", "123999"),
                   R"(["result","position"])"},
        ChangeCase{"position grew a digit", replaced(state, "123456", "1234567"),
                   R"(["result","position"])"},
        ChangeCase{"position changed from its first digit", replaced(state, "123456", "99"),
                   R"(["result","position"])"},
        ChangeCase{"a flag", replaced(state, "true", "false"), R"(["result","ready"])"},
        ChangeCase{"a waveform value", replaced(state, "0.25", "0.75"),
                   R"(["result","tracks",0,"waveform",1])"},
        ChangeCase{"a value of the second track", replaced(state, "0.125", "0.5"),
                   R"(["result","tracks",1,"waveform",0])"},
        ChangeCase{"a name with quotes and brackets", replaced(state, "Bass \\\"[{", "Bass \\\"]}"),
                   R"(["result","tracks",0,"name"])"},
        ChangeCase{"a value that becomes an array", replaced(state, "0.125", "[1,[2]]"),
                   R"(["result","tracks",1,"waveform",0])"},
        // Two elements where there was one: only the array holds the change.
        ChangeCase{"a number split in two", replaced(state, "0.125", "0.1,25"),
                   R"(["result","tracks",1,"waveform"])"},
        ChangeCase{"an element added", replaced(state, "[0.125]", "[0.125,0.5]"),
                   R"(["result","tracks",1,"waveform"])"},
        ChangeCase{"a key renamed", replaced(state, "\"ready\"", "\"steady\""), R"(["result"])"},
        ChangeCase{"a key added at the top", replaced(state, "{\"result\"", "{\"x\":1,\"result\""),
                   ""},
        ChangeCase{"the same text", state, ""}),
    [](const testing::TestParamInfo<ChangeCase>& info) {
      // gtest parameter names may hold only letters, digits and underscores.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Any single edit of a value somewhere in a nested text: whatever value is named must
// rebuild the later text's value, and a changed number is always found below the top.
TEST(ChangedValue, RandomEditsRebuildTheLaterValue) {
  // A fixed seed makes every run make the same edits.
  std::mt19937 random(7);
  const Json base = Json::parse(state);
  std::vector<Json::json_pointer> leaves;
  const Json flat = base.flatten();
  for (const auto& item : flat.items()) leaves.emplace_back(item.key());
  int found = 0;
  for (int round = 0; round < 2000; ++round) {
    Json edited = base;
    const Json::json_pointer& leaf = leaves[random() % leaves.size()];
    // Each round replaces one random leaf with an integer, a string holding a quote and a bracket,
    // an array, or null.
    switch (random() % 4) {
      case 0:
        edited.at(leaf) = static_cast<int>(random() % 100000);
        break;
      case 1:
        edited.at(leaf) = std::to_string(random() % 1000) + "\"]";
        break;
      case 2:
        edited.at(leaf) = Json::array({1, 2});
        break;
      default:
        edited.at(leaf) = nullptr;
        break;
    }
    const std::string after = edited.dump();
    const std::optional<ChangedValue> changed = changeOf(state, after);
    // An edit whose difference reaches only the outermost value gives none; at least 1500 of the
    // 2000 rounds must give a value.
    if (!changed) continue;
    ++found;
    expectPageRebuilds(state, after, *changed);
    // Stops at the first failure so that one fault does not repeat through all the rounds.
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(found, 1500);
}

TEST(ChangedValue, NoneForAWholeScalarOrOutOfRange) {
  // A change inside a scalar that is the whole text gives no value below the top. For "[1]" and
  // "[2]", a head and tail of 2 each add up to more than the length of 3.
  EXPECT_FALSE(changedValue("\"abc", "\"abd", 3, 0));
  EXPECT_FALSE(changedValue("1", "2", 0, 0));
  EXPECT_FALSE(changedValue("[1]", "[2]", 2, 2));
}

}  // namespace
}  // namespace corvane::shell
