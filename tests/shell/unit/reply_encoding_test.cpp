#include "shell/reply_encoding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace corvane::shell {
namespace {

// UTF-8 to UTF-16 and back, as the page's strings hold the text.
std::u16string toUtf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) point = (point << 6) | (text[i + k] & 0x3F);
    i += length;
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
  }
  return out;
}

// What the page does with a reply: the reply's number and its rebuilt text, in UTF-16.
struct Received {
  std::uint64_t id;
  std::u16string text;
  bool whole;
};

Received receive(const std::string& wire, const std::u16string& held, std::uint64_t heldId) {
  const std::size_t at = wire.find(';');
  const std::uint64_t id = std::stoull(wire.substr(1, at - 1));
  if (wire[0] == '=') return {id, toUtf16(wire.substr(at + 1)), true};
  // "~": base, head, tail; "^" adds the changed value's start, end and path length.
  std::size_t cursor = at + 1;
  std::vector<std::uint64_t> fields;
  for (int i = 0; i < (wire[0] == '^' ? 6 : 3); ++i) {
    const std::size_t end = wire.find(';', cursor);
    fields.push_back(std::stoull(wire.substr(cursor, end - cursor)));
    cursor = end + 1;
  }
  EXPECT_EQ(fields[0], heldId) << "a reply encoded against another than the held one";
  std::u16string rest = toUtf16(wire.substr(cursor));
  if (wire[0] == '^') rest = rest.substr(fields[5]);  // the path, checked where it is made
  const std::u16string text =
      held.substr(0, fields[1]) + rest + held.substr(held.size() - fields[2]);
  if (wire[0] == '^') {
    EXPECT_LE(fields[3], fields[1]) << "the changed value starts after the change";
    EXPECT_GE(fields[4], text.size() - fields[2]) << "the changed value ends before the change";
  }
  return {id, text, false};
}

const std::string state = R"({"result":{"position":100,"tracks":[)" + std::string(400, '7') + "]}}";

TEST(ReplyEncoder, SendsTheFirstReplyOfAMethodWhole) {
  ReplyEncoder encoder;
  EXPECT_EQ(encoder.encode("m.GetState", CallId{0}, CallId{1}, "{\"result\":1}"),
            "=1;{\"result\":1}");
}

struct RepeatCase {
  std::string name;
  std::string before;
  std::string after;
  bool whole;
};

void PrintTo(const RepeatCase& c, std::ostream* out) {
  *out << c.name;
}

class ReplyEncoderRepeats : public testing::TestWithParam<RepeatCase> {};

// The page holds the last reply; the next one must rebuild to the very same text, in the
// page's UTF-16 units, whether it travels whole or as its difference.
TEST_P(ReplyEncoderRepeats, RebuildToTheSameText) {
  const RepeatCase& c = GetParam();
  ReplyEncoder encoder;
  encoder.encode("m.GetState", CallId{0}, CallId{5}, c.before);
  const std::string wire = encoder.encode("m.GetState", CallId{5}, CallId{9}, c.after);
  const Received got = receive(wire, toUtf16(c.before), 5);
  EXPECT_EQ(got.id, 9u);
  EXPECT_EQ(got.whole, c.whole) << wire;
  EXPECT_TRUE(got.text == toUtf16(c.after)) << wire;
  if (!c.whole) {
    EXPECT_LT(wire.size(), 64u) << "the shared text travelled again";
  }
}

const std::string names =
    "\"name\":\"Caf\xc3\xa9 \xf0\x9f\x8e\xb8 \xe2\x82\xac\",";  // é, guitar, euro

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyEncoderRepeats,
    testing::Values(
        RepeatCase{"position moved", state,
                   R"({"result":{"position":104,"tracks":[)" + std::string(400, '7') + "]}}",
                   false},
        RepeatCase{"the same text", state, state, false},
        RepeatCase{"longer", state, state + std::string(5, ' '), false},
        RepeatCase{"shorter", state + "12345", state, false},
        // Characters of two, three and four bytes before, inside and after the change.
        RepeatCase{"changed after wide characters", "{" + names + state, "{" + names + state + "9",
                   false},
        RepeatCase{"changed before wide characters", "{1" + names + state, "{2" + names + state,
                   false},
        RepeatCase{"changed inside a two-byte character", state + "\"\xc3\xa9\"" + names + state,
                   state + "\"\xc3\xa8\"" + names + state, false},
        RepeatCase{"changed inside a four-byte character", state + "\xf0\x9f\x8e\xb8" + state,
                   state + "\xf0\x9f\x8e\xb9" + state, false},
        RepeatCase{"mostly different", state, std::string(state.size(), 'x'), true}),
    [](const testing::TestParamInfo<RepeatCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The shared start and end are compared in blocks: a change at any place, on either side
// of a block's edge, and a text that grew or shrank there, must still rebuild exactly.
TEST(ReplyEncoder, RebuildsAChangeAtEveryPlaceOfALongText) {
  std::string before;
  for (int i = 0; before.size() < 300; ++i) before += std::to_string(i * 7919 % 1000) + ",";
  for (std::size_t at = 0; at < before.size(); ++at) {
    for (const std::string& middle : {std::string("#"), std::string("##"), std::string()}) {
      ReplyEncoder encoder;
      encoder.encode("m", CallId{0}, CallId{1}, before);
      const std::string after = before.substr(0, at) + middle + before.substr(at + 1);
      const std::string wire = encoder.encode("m", CallId{1}, CallId{2}, after);
      ASSERT_TRUE(receive(wire, toUtf16(before), 1).text == toUtf16(after))
          << "change at " << at << " to \"" << middle << "\": " << wire.substr(0, 40);
    }
  }
}

TEST(ReplyEncoder, NamesTheValueThatHoldsTheChange) {
  ReplyEncoder encoder;
  // An escaped e-acute (six units) and a guitar (four bytes, two units) before the change.
  const std::string start = "{\"result\":{\"position\":100,\"name\":\"\\u00e9\xf0\x9f\x8e\xb8\",";
  encoder.encode("m", CallId{0}, CallId{1}, start + "\"n\":[1]}}");
  // The text is 44 units up to "n"; the number in [2] is unit 49 and all of the change.
  EXPECT_EQ(encoder.encode("m", CallId{1}, CallId{2}, start + "\"n\":[2]}}"),
            "^2;1;49;3;49;50;16;[\"result\",\"n\",0]2");
  // A change of a key leaves its object as the value.
  EXPECT_EQ(encoder.encode("m", CallId{2}, CallId{3}, start + "\"m\":[2]}}"),
            "^3;2;45;7;10;52;10;[\"result\"]m");
}

TEST(ReplyEncoder, SendsWholeWhatThePageCannotRebuild) {
  ReplyEncoder encoder;
  encoder.encode("m.GetState", CallId{0}, CallId{1}, state);
  encoder.encode("m.Other", CallId{0}, CallId{2}, state);
  // The page holds no reply, or one the shell has moved past, or one of another method.
  EXPECT_EQ(encoder.encode("m.GetState", CallId{0}, CallId{3}, state).front(), '=');
  EXPECT_EQ(encoder.encode("m.GetState", CallId{1}, CallId{4}, state).front(), '=');
  EXPECT_EQ(encoder.encode("m.GetState", CallId{2}, CallId{5}, state).front(), '=');
  EXPECT_EQ(encoder.encode("m.GetState", CallId{5}, CallId{6}, state).front(), '~');
  encoder.clear();
  EXPECT_EQ(encoder.encode("m.GetState", CallId{6}, CallId{7}, state).front(), '=');
}

TEST(Utf16Length, CountsTheUnitsOfAJavaScriptString) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xc3\xa9"), 1u);
  EXPECT_EQ(utf16Length("\xe2\x82\xac"), 1u);
  EXPECT_EQ(utf16Length("\xf0\x9f\x8e\xb8"), 2u);
  EXPECT_EQ(utf16Length(names), toUtf16(names).size());
}

}  // namespace
}  // namespace corvane::shell
