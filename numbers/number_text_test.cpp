#include "numbers/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace tessavox {
namespace {

using F = NumberFailure;

struct Case {
  std::string text;
  NumberFailure failure;
  float value;  // when the line is a number
};

void expectCase(const Case& c) {
  SCOPED_TRACE("line \"" + c.text + "\"");
  const NumberText r = parseNumberText(c.text);
  EXPECT_EQ(r.failure, c.failure);
  if (c.failure == F::none && r.ok()) {
    // Bit equality: the nearest single is one value, and zero must come back without a sign.
    EXPECT_EQ(std::signbit(r.value), std::signbit(c.value)) << r.value;
    EXPECT_EQ(r.value, c.value);
  }
}

TEST(NumberText, EmptyAndSignOnlyLinesAreZero) {
  const Case cases[] = {
      {"", F::none, 0},    {"   ", F::none, 0}, {"\t\n ", F::none, 0},   {"-", F::none, 0},
      {"+", F::none, 0},   {".", F::none, 0},   {"-.", F::none, 0},      {"E5", F::none, 0},
      {"-E5", F::none, 0}, {"-0", F::none, 0},  {"0E99999", F::none, 0}, {"-0.000", F::none, 0},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(NumberText, SpellingsOfTwelve) {
  const Case cases[] = {
      {"12", F::none, 12},        {"+12", F::none, 12},    {"1 2", F::none, 12},   {"12.0", F::none, 12},
      {"1.2E1", F::none, 12},     {"1.2e+1", F::none, 12}, {"1.2D1", F::none, 12}, {"120E-1", F::none, 12},
      {"&HC", F::none, 12},       {"&hc", F::none, 12},    {"&O14", F::none, 12},  {"&14", F::none, 12},
      {"  12  ", F::none, 12},    {"\t12\n", F::none, 12}, {"0012", F::none, 12},  {"1 E 1 . 2", F::redo, 0},
      {"1.2 E + 1", F::none, 12}, {"12\r", F::none, 12},   {"- 5", F::none, -5},   {"5E", F::none, 5},
      {"5e-", F::none, 5},        {"5.", F::none, 5},      {".5", F::none, 0.5f},  {"-.5", F::none, -0.5f},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(NumberText, TypeMarks) {
  const Case cases[] = {
      {"5!", F::none, 5},
      {"5#", F::none, 5},
      {"5%", F::none, 5},
      {"5&", F::none, 5},
      {"5 %", F::none, 5},  // blanks inside a decimal number are ignored, before its mark too
      {"-32768%", F::none, -32768},
      {"32767%", F::none, 32767},
      {"32768%", F::typeMismatch, 0},
      {"40000%", F::typeMismatch, 0},
      {"5.5%", F::typeMismatch, 0},
      {"5.0%", F::typeMismatch, 0},
      {"5E0%", F::typeMismatch, 0},
      {"5.5&", F::typeMismatch, 0},
      {"2147483647&", F::none, 2147483647.0f},
      {"-2147483648&", F::none, -2147483648.0f},
      {"2147483648&", F::typeMismatch, 0},
      {"1" + std::string(400, '0') + "%", F::typeMismatch, 0},
      {"1.5!", F::none, 1.5f},
      {"1E39!", F::overflow, 0},
      {"5!!", F::redo, 0},
      {"5!x", F::redo, 0},
      {"5! ", F::none, 5},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(NumberText, HexadecimalAndOctal) {
  const Case cases[] = {
      {"&HFFFF", F::none, -1},
      {"&HFFFF&", F::none, 65535},
      {"&H8000", F::none, -32768},
      {"&H7FFF", F::none, 32767},
      {"&H10000", F::none, 65536},
      {"&HFFFFFFFF", F::none, -1},
      {"&HFFFFFFFF&", F::none, -1},
      {"&H7FFFFFFF", F::none, 2147483647.0f},
      {"&H0000000000FF", F::none, 255},  // leading zeros do not count towards the 32 bits
      {"&H100000000", F::overflow, 0},
      {"&HFFFF%", F::none, -1},
      {"&H10000%", F::typeMismatch, 0},
      {"&HFFFF!", F::none, -1},
      {"&H", F::none, 0},
      {"&", F::none, 0},
      {"&O", F::none, 0},
      {" &H1F ", F::none, 31},
      {"&o777", F::none, 511},
      {"&177777", F::none, -1},
      {"&H F", F::redo, 0},  // no blanks inside such a number
      {"&HG", F::redo, 0},
      {"&8", F::redo, 0},
      {"&O8", F::redo, 0},
      {"&H-5", F::redo, 0},
      {"&X", F::redo, 0},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(NumberText, NotOneNumberIsRedo) {
  const Case cases[] =
      {
          {"12abc", F::redo, 0},   {"1.2.3", F::redo, 0}, {"5,6", F::redo, 0},   {"\"", F::redo, 0},
          {"--5", F::redo, 0},     {"5-", F::redo, 0},    {"5E2E3", F::redo, 0}, {"abc", F::redo, 0},
          {"1E39abc", F::redo, 0},  // the line is not one number, whatever the number's size
      };
  for (const Case& c : cases) expectCase(c);
}

TEST(NumberText, RangeOfTheSingle) {
  const Case cases[] = {
      {"1E39", F::overflow, 0},
      {"1E400", F::overflow, 0},
      {"-1E39", F::overflow, 0},
      {"1E99999", F::overflow, 0},
      {"1E9999999999999999999999", F::overflow, 0},
      {"1" + std::string(400, '0'), F::overflow, 0},
      {"3.4028235E38", F::none, FLT_MAX},
      {"3.4028236E38", F::overflow, 0},
      // Just under half way to 2^128, but its nearest double is that half-way point.
      {"3.4028235677973366E38", F::overflow, 0},
      {"3.402823567797336E38", F::none, FLT_MAX},
      {"1E-50", F::none, 0},
      {"-1E-50", F::none, 0},
      {"1E-99999", F::none, 0},
      {"1E-45", F::none, 0x1p-149f},
      {"0.71E-45", F::none, 0x1p-149f},
      {"0.7E-45", F::none, 0},
      {"1E-38", F::none, 1E-38f},
      {"0." + std::string(399, '0') + "1", F::none, 0},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(NumberText, EighteenDigitsThenNearestDoubleThenNearestSingle) {
  const Case cases[] = {
      // 16777217 lies half way between two singles; ties go to the even one.
      {"16777217", F::none, 16777216},
      // Above the half way point, but its nearest double is the half way point itself.
      {"16777217.0000000018", F::none, 16777216},
      {"16777217.0000000019", F::none, 16777218},
      // The 19th digit would lift it above the double's half way point; it is not used.
      {"16777217.00000000189", F::none, 16777216},
      {"1677721700000000001.89E-11", F::none, 16777216},
      // 400 digits: the first 18 count, the rest only scale.
      {std::string(400, '9') + "E-390", F::none, 1E10f},
      {"123456789012345678901234567890", F::none, 1.2345679E29f},
      {"0.1", F::none, 0.1f},
      {"-1.1", F::none, -1.1f},
      {"000000000000000000000000000001.5", F::none, 1.5f},
  };
  for (const Case& c : cases) expectCase(c);
}

}  // namespace
}  // namespace tessavox
