/*
 * Keeps a song's section markers and checks them. sectionName trims a name and checks it. of
 * builds a list from sections in any order by sorting them by start and then checking each one in
 * turn. add, rename, remove and span change or read the sorted vector sections_ by index, and each
 * refuses an index outside it through check. Because sections_ stays sorted with no two equal
 * starts, add finds its place with a binary search, and span takes the next marker as a section's
 * end.
 */
#include "audioengine/session/sections.h"

#include <algorithm>
#include <set>
#include <string>

namespace corvane::audioengine {

using support::fail;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";
constexpr std::string_view kDefaultName = "Section ";

std::string tooMany() {
  return "a song can have at most " + std::to_string(kMaxSections) + " sections";
}

// Code points of UTF-8 text: every byte but the continuation bytes starts one.
std::size_t characters(std::string_view text) {
  // Example: "Café" is five bytes, the é being 0xC3 0xA9. 0xA9 is a continuation byte and is not
  // counted, so the result is four characters.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Only the ASCII control bytes and DEL are refused. Bytes of 0x80 and above, which make up
// non-ASCII characters, pass. A tab or newline inside a name is refused too, because trimming
// drops them only at the ends.
bool hasControl(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// N of a name "Section N" (N a positive whole number written without leading zeros); 0
// for any other name.
std::size_t defaultNumber(std::string_view name) {
  if (!name.starts_with(kDefaultName)) return 0;
  const std::string_view digits = name.substr(kDefaultName.size());
  // More than three digits gives 0, which also keeps n from overflowing. A leading zero, as in
  // "Section 07", gives 0 as well.
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return 0;
  std::size_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

Result<std::string> sectionName(std::string_view name) {
  const std::size_t first = name.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return fail("a section's name cannot be empty");
  const std::string_view kept = name.substr(first, name.find_last_not_of(kSpace) - first + 1);
  if (characters(kept) > kMaxSectionNameLength) {
    return fail("a section's name can be at most " + std::to_string(kMaxSectionNameLength) +
                " characters long");
  }
  if (hasControl(kept)) return fail("a section's name cannot hold control characters");
  return std::string(kept);
}

Result<SectionList> SectionList::of(std::vector<Section> sections, std::int64_t frames) {
  if (sections.size() > kMaxSections) return fail(tooMany());
  // Sorting first lets the duplicate test compare only neighbours, and a refusal then names the
  // earliest bad section. With frames of 0 or less, every section is refused.
  std::ranges::sort(sections, {}, &Section::Start);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    Section& section = sections[i];
    const std::string where = "the section at frame " + std::to_string(section.Start);
    if (section.Start < 0 || section.Start >= frames) {
      return fail(where + " lies outside the song's " + std::to_string(frames) + " frames");
    }
    if (i > 0 && sections[i - 1].Start == section.Start) {
      return fail("two sections start at frame " + std::to_string(section.Start));
    }
    auto name = sectionName(section.Name);
    if (!name) return support::failWrap(where, name.error());
    section.Name = std::move(*name);
  }
  SectionList list;
  list.sections_ = std::move(sections);
  return list;
}

Result<std::size_t> SectionList::add(std::int64_t start, std::int64_t frames) {
  if (frames <= 0) return fail("load stems before adding a section");
  if (start < 0 || start >= frames) return fail("a section must start before the song's end");
  if (sections_.size() >= kMaxSections) return fail(tooMany());
  const auto at = std::ranges::lower_bound(sections_, start, {}, &Section::Start);
  if (at != sections_.end() && at->Start == start) {
    return fail("a section already starts at frame " + std::to_string(start));
  }
  std::set<std::size_t> taken;
  // Names that are not default names give 0, which the search starting from 1 never meets.
  // Example: "Section 1", "Section 3" and "Intro" fill taken with {1, 3, 0}, so the new section is
  // "Section 2".
  for (const Section& section : sections_) taken.insert(defaultNumber(section.Name));
  std::size_t n = 1;
  while (taken.contains(n)) ++n;
  const auto added = sections_.insert(
      at, Section{.Name = std::string(kDefaultName) + std::to_string(n), .Start = start});
  // lower_bound placed the section before the first later start, so start order holds and the
  // returned index is where the section landed.
  return static_cast<std::size_t>(added - sections_.begin());
}

Status SectionList::check(std::int64_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= sections_.size()) {
    return fail("section " + std::to_string(index) + " not found");
  }
  return {};
}

Status SectionList::rename(std::int64_t index, std::string_view name) {
  if (auto found = check(index); !found) return found;
  auto kept = sectionName(name);
  if (!kept) return std::unexpected(std::move(kept.error()));
  sections_[static_cast<std::size_t>(index)].Name = std::move(*kept);
  return {};
}

Status SectionList::remove(std::int64_t index) {
  if (auto found = check(index); !found) return found;
  // Every later section moves down by one index, so an index held for any of them points one too
  // far afterwards.
  sections_.erase(sections_.begin() + index);
  return {};
}

Result<SectionSpan> SectionList::span(std::int64_t index, std::int64_t frames) const {
  if (auto found = check(index); !found) return std::unexpected(std::move(found.error()));
  const auto i = static_cast<std::size_t>(index);
  // Example: starts of 0 and 48000 in a song of 96000 frames give the spans [0, 48000) and [48000,
  // 96000).
  const std::int64_t end = i + 1 < sections_.size() ? sections_[i + 1].Start : frames;
  return SectionSpan{.Start = sections_[i].Start, .End = end};
}

}  // namespace corvane::audioengine
