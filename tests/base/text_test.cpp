#include <gtest/gtest.h>

#include "base/error.h"
#include "base/jsonw.h"
#include "base/text.h"

using namespace marvane;
using namespace std::chrono_literals;

TEST(Quote, EscapesLikeGo) {
  struct Case { std::string in, want; } cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"linha\nnova\t", "\"linha\\nnova\\t\""},
      {"ação", "\"ação\""},
      {std::string("\x01", 1), "\"\\x01\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff", "\"\\xff\""},          // invalid UTF-8 byte
      {"\xc2\xa0", "\"\\u00a0\""},    // no-break space is not printable
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(FormatDuration, GoForms) {
  struct Case { std::chrono::nanoseconds d; std::string want; } cases[] = {
      {0ns, "0s"}, {5s, "5s"}, {40s, "40s"}, {150s, "2m30s"}, {4050ms, "4.05s"},
      {150ms, "150ms"}, {1500us, "1.5ms"}, {2h, "2h0m0s"}, {3h + 1min + 2s, "3h1m2s"}, {999ns, "999ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
}

TEST(Error, WrapKeepsCauseAndKind) {
  Error inner = errf(409, "SESSION_BUSY", "ocupado");
  Error outer = Error::wrap("motor", inner);
  EXPECT_EQ(outer.text(), "motor: SESSION_BUSY: ocupado");
  ASSERT_NE(outer.as<ApiError>(), nullptr);
  EXPECT_EQ(outer.as<ApiError>()->status, 409);
  EXPECT_EQ(Error("x").as<ApiError>(), nullptr);
}

TEST(Text, ValidUTF8ReplacesBadBytes) {
  EXPECT_EQ(validUtf8("ok ç"), "ok ç");
  EXPECT_EQ(validUtf8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(validUtf8("\xe2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut sequence
}

TEST(Text, DecodeUtf8AndTheJsonWriterAgree) {
  struct Case { std::string in; size_t len; uint32_t cp; } cases[] = {
      {"a", 1, 'a'},
      {"\xc3\xa9", 2, 0xE9},
      {"\xe2\x82\xac", 3, 0x20AC},
      {"\xf0\x9f\x8e\xae", 4, 0x1F3AE},
      {"\xc0\x80", 0, 0},          // overlong
      {"\xed\xa0\x80", 0, 0},      // surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xe2\x82", 0, 0},          // cut short
      {"\xe2(\xac", 0, 0},         // bad continuation
      {"\xff", 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t cp = 0;
    size_t len = decodeUtf8(c.in, 0, cp);
    EXPECT_EQ(len, c.len) << quote(c.in);
    if (len) {
      EXPECT_EQ(cp, c.cp) << quote(c.in);
    }
    // The JSON writer copies what decodes and replaces each byte of what does not.
    std::string json;
    JsonWriter::appendString(json, c.in);
    EXPECT_EQ(json, "\"" + (len ? c.in : validUtf8(c.in)) + "\"") << quote(c.in);
  }
}
