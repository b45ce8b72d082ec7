// A song's sections: the names they are given and the names refused, the order they are
// kept in, where each one ends, and the list taken whole from a saved mix.
#include "audioengine/session/sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::audioengine {
namespace {

// The song's length in frames: no section may start at or past it, and the last section ends
// there.
constexpr std::int64_t kFrames = 480000;

// Names in the list's own order, which is start order.
std::vector<std::string> names(const SectionList& list) {
  std::vector<std::string> out;
  for (const Section& section : list.items()) out.push_back(section.Name);
  return out;
}

std::vector<std::int64_t> starts(const SectionList& list) {
  std::vector<std::int64_t> out;
  for (const Section& section : list.items()) out.push_back(section.Start);
  return out;
}

// Names are trimmed of surrounding whitespace, then measured in characters, not bytes: each é is
// two bytes in UTF-8, yet forty of them are taken and forty-one refused.
TEST(SectionNameTest, KeepsTheNameWithoutSurroundingSpaceAndRefusesTheRest) {
  const std::string forty(40, 'x');
  // Forty two-byte characters are forty characters, not eighty.
  std::string fortyAccented;
  for (int i = 0; i < 40; ++i) fortyAccented += "é";
  struct Case {
    std::string given;
    std::string kept;  // empty: refused
    std::string refusal;
  };
  const Case cases[] = {
      {"Verse 1", "Verse 1", ""},
      {"  Solo\t", "Solo", ""},
      {forty, forty, ""},
      {fortyAccented, fortyAccented, ""},
      {"  " + forty + "  ", forty, ""},
      {"", "", "a section's name cannot be empty"},
      {" \t ", "", "a section's name cannot be empty"},
      {forty + "y", "", "a section's name can be at most 40 characters long"},
      {fortyAccented + "é", "", "a section's name can be at most 40 characters long"},
      {"Verse\n2", "", "a section's name cannot hold control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const auto kept = sectionName(c.given);
    if (c.refusal.empty()) {
      ASSERT_TRUE(kept) << kept.error().message();
      EXPECT_EQ(*kept, c.kept);
    } else {
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error().message(), c.refusal);
    }
  }
}

TEST(SectionListTest, AddsInStartOrderNamedWithTheSmallestFreeNumber) {
  SectionList list;
  // add returns the index the new section lands at in start order: 96000 goes to 0, then 0 pushes
  // it to 1, and 48000 lands at 1 between them.
  ASSERT_EQ(list.add(96000, kFrames), 0u);
  ASSERT_EQ(list.add(0, kFrames), 0u);
  ASSERT_EQ(list.add(48000, kFrames), 1u);
  EXPECT_EQ(starts(list), (std::vector<std::int64_t>{0, 48000, 96000}));
  // Numbers follow the order of adding, not the starts: the section at 96000 was added first, so
  // it is Section 1.
  EXPECT_EQ(names(list), (std::vector<std::string>{"Section 2", "Section 3", "Section 1"}));

  // A number freed by a rename or a removal is the next one given; a name that only
  // looks like one ("Section 02") frees its number too.
  ASSERT_TRUE(list.rename(0, "Intro"));
  // Renaming Section 2 to Intro freed the number 2, so the section added at 200000 takes it.
  ASSERT_TRUE(list.add(200000, kFrames));
  EXPECT_EQ(list.items().back().Name, "Section 2");
  ASSERT_TRUE(list.rename(3, "Section 02"));
  ASSERT_TRUE(list.remove(2));  // Section 1
  // With Section 1 removed and 2 freed by Section 02, these two adds take 1 and then 2, the
  // smallest free numbers each time.
  ASSERT_TRUE(list.add(300000, kFrames));
  ASSERT_TRUE(list.add(400000, kFrames));
  EXPECT_EQ(names(list), (std::vector<std::string>{"Intro", "Section 3", "Section 02", "Section 1",
                                                   "Section 2"}));
}

TEST(SectionListTest, RefusesWhatCannotBeAddedAndKeepsTheList) {
  // kMaxSections sections 1000 frames apart, so the next add fails only on the count.
  SectionList full;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kMaxSections); ++i) {
    ASSERT_TRUE(full.add(i * 1000, kFrames));
  }
  SectionList one;
  ASSERT_TRUE(one.add(48000, kFrames));
  struct Case {
    const char* what;
    SectionList list;
    std::int64_t start, frames;
    std::string refusal;
  };
  // Each refused add runs on a copy of its list, which must still equal the case's list; frames 0
  // means nothing is loaded, and a start equal to frames is past the last frame.
  const Case cases[] = {
      {"nothing loaded", {}, 0, 0, "load stems before adding a section"},
      {"at the song's end", one, kFrames, kFrames, "a section must start before the song's end"},
      {"at a section's start", one, 48000, kFrames, "a section already starts at frame 48000"},
      {"a hundredth", full, 200000, kFrames, "a song can have at most 99 sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SectionList list = c.list;
    const auto added = list.add(c.start, c.frames);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), c.refusal);
    EXPECT_EQ(list.items(), c.list.items());
  }
}

TEST(SectionListTest, RenameAndRemoveRefuseWithoutChangingAnything) {
  SectionList list;
  ASSERT_TRUE(list.add(1000, kFrames));
  ASSERT_TRUE(list.rename(0, "Chorus"));
  const auto before = list.items();
  // Spaces alone trim to an empty name and are refused by the same rule as sectionName; index 1 is
  // past the one section and -1 is negative, each reported with the index given.
  const auto empty = list.rename(0, "  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "a section's name cannot be empty");
  EXPECT_EQ(list.rename(1, "Verse").error().message(), "section 1 not found");
  EXPECT_EQ(list.remove(-1).error().message(), "section -1 not found");
  EXPECT_EQ(list.items(), before);
}

TEST(SectionListTest, EachSectionRunsToTheNextMarkerOrTheSongsEnd) {
  SectionList list;
  ASSERT_TRUE(list.add(240000, kFrames));
  ASSERT_TRUE(list.add(48000, kFrames));
  // Spans are half-open and indexed in start order: 48000 was added second yet is index 0, and it
  // ends where 240000 begins.
  EXPECT_EQ(list.span(0, kFrames), (SectionSpan{48000, 240000}));
  EXPECT_EQ(list.span(1, kFrames), (SectionSpan{240000, kFrames}));
  ASSERT_TRUE(list.remove(1));
  // With the later marker removed, the remaining section runs to the song's end.
  EXPECT_EQ(list.span(0, kFrames), (SectionSpan{48000, kFrames}));
  EXPECT_EQ(list.span(1, kFrames).error().message(), "section 1 not found");
}

TEST(SectionListTest, TakesASavedListInAnyOrderAndRefusesOneOutOfPlace) {
  // of sorts the sections by start and trims each name, as "Solo " shows.
  const auto taken = SectionList::of({{"Solo ", 96000}, {"Intro", 0}, {"Verse", 48000}}, kFrames);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(names(*taken), (std::vector<std::string>{"Intro", "Verse", "Solo"}));
  EXPECT_EQ(starts(*taken), (std::vector<std::int64_t>{0, 48000, 96000}));

  std::vector<Section> tooMany;
  // kMaxSections + 1 sections, all at distinct starts with a valid name, so only their count is
  // wrong.
  for (std::int64_t i = 0; i <= static_cast<std::int64_t>(kMaxSections); ++i) {
    tooMany.push_back({"S", i});
  }
  struct Case {
    const char* what;
    std::vector<Section> sections;
    std::string refusal;
  };
  // Equal starts are found even when not next to each other in the input, and a name refusal is
  // prefixed with its section's frame.
  const Case cases[] = {
      {"before the start",
       {{"A", -1}},
       "the section at frame -1 lies outside the song's 480000 frames"},
      {"at the end",
       {{"A", kFrames}},
       "the section at frame 480000 lies outside the song's 480000 frames"},
      {"two at one frame", {{"A", 5}, {"B", 9}, {"C", 5}}, "two sections start at frame 5"},
      {"an empty name",
       {{"A", 5}, {"", 9}},
       "the section at frame 9: a section's name cannot be empty"},
      {"too many", tooMany, "a song can have at most 99 sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refused = SectionList::of(c.sections, kFrames);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.refusal);
  }
}

}  // namespace
}  // namespace corvane::audioengine
