// The platform's contract with its JSON parser: the views read each key's and string's length
// inline from the parser's string buffer (kuv_json_detail::Prefixed). Pinned to the parser's
// version, so that an upgrade fails here until the layout has been checked again.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "navindex/KUVOmxJson.h"
#include "navindex/KUVOmxJsonView.h"

namespace {

// length bytes that tell a misplaced start or end from the right one.
std::string Pattern(std::size_t length, char first) {
  std::string text(length, '.');
  for (std::size_t at = 0; at < length; ++at) {
    text[at] = static_cast<char>(first + static_cast<char>(at % 23));
  }
  return text;
}

// Equal texts; otherwise their lengths and the first byte that differs (not texts of megabytes).
::testing::AssertionResult SameText(std::string_view read, std::string_view expected) {
  if (read == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < read.size() && at < expected.size() && read[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "read " << read.size() << " bytes, expected "
                                       << expected.size() << "; they differ from byte " << at;
}

struct Member {
  std::string keyJson;  // the key and the string as written
  std::string textJson;
  std::string key;  // as read
  std::string text;
};

// Keys and strings whose lengths take one to four bytes of the 32-bit length, at the edges
// between them, with escapes (shorter once read) and a NUL inside (whose end is not the NUL).
std::vector<Member> Members() {
  const std::size_t lengths[][2] = {
      {0, 0},
      {1, 1},
      {3, 2},
      {4, 255},
      {255, 256},
      {2, 65535},
      {65536, 65536},
      {5, 65537},
      {6, std::size_t{1} << 20},
      {7, (std::size_t{1} << 24) + 1},
  };
  std::vector<Member> members;
  for (const auto& [keyLength, textLength] : lengths) {
    Member member;
    member.key = Pattern(keyLength, 'A');
    member.text = Pattern(textLength, 'a');
    member.keyJson = "\"" + member.key + "\"";
    member.textJson = "\"" + member.text + "\"";
    members.push_back(std::move(member));
  }
  members.push_back({R"("e\u00e9\\")", R"("q\"b\\s\n\u00e9\ud83d\ude00")", "e\xC3\xA9\\",
                     "q\"b\\s\n\xC3\xA9\xF0\x9F\x98\x80"});
  members.push_back(
      {R"("n\u0000")", R"("x\u0000y")", std::string("n\0", 2), std::string("x\0y", 3)});
  return members;
}

TEST(JsonLayout, TheParserIsTheOneTheLayoutWasEstablishedFor) {
  // An upgraded parser fails here: check its string layout, then move the version on.
  EXPECT_EQ(kuv_json_detail::ParserVersion(), kuv_json_detail::kStringLayoutParserVersion);
  EXPECT_TRUE(kuv_json_detail::StringLayoutHolds());
}

TEST(JsonLayout, KeysAndStringsOfEveryLengthReadBack) {
  const std::vector<Member> members = Members();
  std::string json = "{";
  for (const Member& member : members) json += member.keyJson + ":" + member.textJson + ",";
  json += "\"all\":[";
  for (const Member& member : members) json += member.textJson + ",";
  json.back() = ']';
  json += "}";

  // Copied into the parser's buffer, and read in place as an answer's body is.
  std::string padded = json;
  padded.append(KUVOmxJson::kPadding, '\0');
  const KUVOmxUTF8String texts[] = {
      KUVOmxUTF8String(json), KUVOmxUTF8String(padded.data(), static_cast<long long>(json.size()),
                                               KUVOmxUTF8String::Padded{})};
  for (const KUVOmxUTF8String& text : texts) {
    SCOPED_TRACE(text.IsPadded() ? "in place" : "copied");
    KUVOmxAny root;
    ASSERT_EQ(KUVOmxJson::parse(text, root), S_OK);
    const KUVOmxView map(root);
    const int count = static_cast<int>(members.size());
    ASSERT_EQ(map.Size(), count + 1);
    const KUVOmxView all = map.Find("all");
    ASSERT_EQ(all.Size(), count);
    for (int position = 1; position <= count; ++position) {
      const Member& member = members[static_cast<std::size_t>(position - 1)];
      SCOPED_TRACE(::testing::Message() << "member " << position << ", key of " << member.key.size()
                                        << " bytes, string of " << member.text.size());
      EXPECT_TRUE(SameText(map.KeyAt(position), member.key));
      EXPECT_TRUE(SameText(map[position].StringView(), member.text));
      EXPECT_TRUE(SameText(all[position].StringView(), member.text));
      EXPECT_TRUE(SameText(root[position].StringView(), member.text));
      EXPECT_TRUE(SameText(map.Find(member.key).StringView(), member.text));
    }
    // The walk reads the same keys and strings.
    int walked = 0;
    map.ForEachMember([&](std::string_view key, const KUVOmxView& value) {
      if (walked < count) {
        const Member& member = members[static_cast<std::size_t>(walked)];
        EXPECT_TRUE(SameText(key, member.key));
        EXPECT_TRUE(SameText(value.StringView(), member.text));
      }
      ++walked;
    });
    EXPECT_EQ(walked, count + 1);
  }
}

}  // namespace
