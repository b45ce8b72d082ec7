// The named sections of a song ("Verse 1", "Solo"): markers at frames, kept in start order,
// each section running from its marker to the next marker or the song's end. Two sections
// never start at the same frame, and a song has at most kMaxSections of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace corvane::audioengine {

inline constexpr std::size_t kMaxSections = 99;
// Characters (Unicode code points), not bytes: "Café" is four.
inline constexpr std::size_t kMaxSectionNameLength = 40;

struct Section {
  std::string Name;
  std::int64_t Start = 0;  // the marker's frame
  bool operator==(const Section&) const = default;
};

// The frames [Start, End) of one section.
struct SectionSpan {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  bool operator==(const SectionSpan&) const = default;
};

// A name as a section keeps it: the white space around it dropped. Refuses a name that is
// then empty, longer than kMaxSectionNameLength characters, or holds a control character.
support::Result<std::string> sectionName(std::string_view name);

class SectionList {
 public:
  // A list from sections given in any order (a mix file's) for a song of `frames` frames:
  // each name as sectionName keeps it, each start within the song, no two at one frame.
  static support::Result<SectionList> of(std::vector<Section> sections, std::int64_t frames);

  // In start order.
  const std::vector<Section>& items() const { return sections_; }
  bool empty() const { return sections_.empty(); }
  void clear() { sections_.clear(); }

  // Adds a section at `start` in a song of `frames` frames, named "Section N" with the
  // smallest N that no section of that name uses; its index.
  support::Result<std::size_t> add(std::int64_t start, std::int64_t frames);
  // A refused name leaves the old one.
  support::Status rename(std::int64_t index, std::string_view name);
  support::Status remove(std::int64_t index);
  // Where the section at `index` starts and ends in a song of `frames` frames.
  support::Result<SectionSpan> span(std::int64_t index, std::int64_t frames) const;

 private:
  support::Status check(std::int64_t index) const;

  std::vector<Section> sections_;
};

}  // namespace corvane::audioengine
