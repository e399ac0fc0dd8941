/*
 * Table test of IsStructurallyValid over valid multibyte text and each rejected form, plus Cord
 * checks where fragment boundaries fall inside characters.
 */
#include "util/utf8/unilib.h"

#include <string>

#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "gtest/gtest.h"

namespace {

TEST(UniLibTest, StructuralValidity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9t\xc3\xa9", true},           // été
      {"\xe2\x82\xac", true},                // euro sign
      {"\xf0\x9f\x98\x80", true},            // emoji
      {"\xc3", false},                       // cut short
      {"\xc0\xaf", false},                   // overlong
      {"\xe0\x80\xaf", false},               // overlong
      {"\xed\xa0\x80", false},               // surrogate
      {"\xf4\x90\x80\x80", false},           // above U+10FFFF
      {"\x80", false},                       // lone continuation
      {"a\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UniLib::IsStructurallyValid(c.text), c.valid) << c.text;
  }
}

TEST(UniLibTest, CordChunksMaySplitCharacters) {
  // "é€😀" split in the middle of each character.
  const absl::Cord split = absl::MakeFragmentedCord(
      {"a\xc3", "\xa9\xe2", "\x82", "\xac\xf0\x9f", "\x98\x80"});
  EXPECT_TRUE(UniLib::CordIsStructurallyValid(split));
  EXPECT_FALSE(UniLib::CordIsStructurallyValid(
      absl::MakeFragmentedCord({"abc", "d\xe2"})));
  EXPECT_FALSE(UniLib::CordIsStructurallyValid(
      absl::MakeFragmentedCord({"a\xff", "bcdefg"})));
  // An empty Cord has no chunks, leaves no carry and is valid.
  EXPECT_TRUE(UniLib::CordIsStructurallyValid(absl::Cord()));
}

}  // namespace
