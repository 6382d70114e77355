/*
 * Checks the catalogue twice over: as stored data, and as pages drawn on a screen. The data tests
 * flatten the pages through entriesInReadingOrder, so counts, order and label rules are judged
 * across page borders as well as within a page. The drawing tests run drawCataloguePage through
 * Steps on a Session built for that one case, so no screen content or step count carries over to
 * the next. One of them compares whole screens, the other starts from a screen full of marks to
 * make printed blanks visible.
 */
#include "flow/catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "flow/steps.h"
#include "testing/screens.h"
#include "testing/session.h"

namespace tessavox {
namespace {

// Every entry in reading order: page by page, each page's left column, then its right column.
std::vector<CatalogueEntry> entriesInReadingOrder() {
  std::vector<CatalogueEntry> entries;
  for (const CataloguePage& page : catalogue()) {
    // Two passes over the same rows, because the labels ascend down the whole left column before
    // they go on at the top of the right one. Taking left and right together would mix the columns
    // and break the order test.
    for (const CatalogueLine& line : page.lines) entries.push_back(line.left);
    for (const CatalogueLine& line : page.lines) entries.push_back(line.right);
  }
  return entries;
}

// The screen after drawing one page on a cleared screen, and the steps the drawing took.
struct DrawnPage {
  std::string screen;
  std::uint64_t steps = 0;
  int cursorRow = 0;
  int cursorColumn = 0;
};

DrawnPage drawPage(int page) {
  Session session;
  ProgramState& program = session.program();
  Steps steps(program);
  drawCataloguePage(steps, page);
  // The session ends with this function, so the result holds its own copy of the screen text.
  return {program.screen.toString(), program.stepCount, program.screen.cursorRow(), program.screen.cursorColumn()};
}

TEST(Catalogue, HoldsFifteenPagesOf446Entries) {
  ASSERT_EQ(catalogue().size(), 15u);
  for (const CataloguePage& page : catalogue()) {
    SCOPED_TRACE(page.number);
    // With two entries a row, 14 pages of 30 and one of 26 make the 446 expected below.
    EXPECT_EQ(page.lines.size(), page.number == 15 ? 13u : 15u);
  }
  EXPECT_EQ(entriesInReadingOrder().size(), 446u);
}

TEST(Catalogue, EntriesPerDataNumber) {
  // The counts add up to 446. Whole maps are compared, so an entry numbered outside 1 to 14 would
  // add a key and fail as well.
  const std::map<int, int> expected{{1, 73}, {2, 304}, {3, 8},  {4, 4},  {5, 6},  {6, 10}, {7, 11},
                                    {8, 8},  {9, 3},   {10, 1}, {11, 2}, {12, 6}, {13, 8}, {14, 2}};
  std::map<int, int> counted;
  for (const CatalogueEntry& e : entriesInReadingOrder()) ++counted[e.dataNumber];
  EXPECT_EQ(counted, expected);
}

TEST(Catalogue, LabelsStrictlyAscendInReadingOrderSoNoneRepeats) {
  const auto entries = entriesInReadingOrder();
  // Comparing neighbours is enough: strict order carries along the list, so equal labels cannot
  // stand even on different pages.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    SCOPED_TRACE(std::string(entries[i].label));
    // Plain byte order: the blank sorts before every letter and mark.
    EXPECT_LT(entries[i - 1].label, entries[i].label);
  }
}

TEST(Catalogue, LabelsUseOnlyTheirCharacterSetAndLengths) {
  const std::string_view allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ12 #'(),-.;";
  for (const CatalogueEntry& e : entriesInReadingOrder()) {
    SCOPED_TRACE(std::string(e.label));
    EXPECT_GE(e.label.size(), 3u);
    EXPECT_LE(e.label.size(), 25u);
    EXPECT_EQ(e.label.find_first_not_of(allowed), std::string_view::npos);
  }
}

TEST(Catalogue, KeepsTrailingBlanksAndTheDoubleBlank) {
  const std::vector<std::string_view> expected{
      "BOTULISM ",    "BREAST TUMOR ",     "BRONCHITIS ",    "BRONCOPNEUMONIA ", "BRUISES ",      "BUBONIC PLAGUE ",
      "BUNION PAIN ", "BURNS, RADIATION ", "BURNS, RADIUM ", "BURNS, X-RAY ",    "MOTH PATCHES ", "SINUSITIS "};
  std::vector<std::string_view> trailing;
  bool elbow = false;
  for (const CatalogueEntry& e : entriesInReadingOrder()) {
    // back() needs a label that is not empty; the test of lengths covers that.
    if (e.label.back() == ' ') trailing.push_back(e.label);
    elbow = elbow || e.label == "ELBOW  PAIN";
  }
  // A lost blank shortens the collected list and a stray one on another label lengthens it, so
  // either fails here.
  EXPECT_EQ(trailing, expected);
  EXPECT_TRUE(elbow);
}

TEST(Catalogue, PagePrompts) {
  for (int page = 1; page <= 15; ++page) {
    SCOPED_TRACE(page);
    const std::string_view prompt = pagePrompt(page);
    const std::string head = "PAGE " + std::to_string(page) + " OF 15";
    EXPECT_EQ(prompt.size(), 47u);
    EXPECT_EQ(prompt.substr(0, head.size()), head);
    // The padding gives way to the page number: "PAGE 1 OF 15" is 12 characters and 14 blanks,
    // "PAGE 10 OF 15" is 13 and 13. The selection text then starts at offset 26 on every page, and
    // its 21 characters bring the total to 47.
    EXPECT_EQ(prompt.find_first_not_of(' ', head.size()), 26u);
    EXPECT_EQ(prompt.substr(26), "YOUR SELECTION -->   ");
  }
}

constexpr std::string_view kPage1Screen = screens::kPage1Drawn;

constexpr std::string_view kPage15Screen = screens::kPage15Drawn;

TEST(CataloguePage, FirstAndLastPageAsShown) {
  struct Case {
    int page;
    std::string_view screen;
    std::uint64_t steps;  // a locate and a print for every heading, rule, label and number
  };
  // The 60 is 15 rows of two labels and two numbers, the 52 the same for 13 rows. Doubled for
  // locate and print, the totals are 136 and 122 steps.
  const Case cases[] = {
      {1, kPage1Screen, 2 * (7 + 60 + 1)},
      {15, kPage15Screen, 2 * (7 + 52 + 1 + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const DrawnPage drawn = drawPage(c.page);
    EXPECT_EQ(drawn.screen, c.screen);
    EXPECT_EQ(drawn.steps, c.steps);
    EXPECT_EQ(drawn.cursorRow, 22);
    EXPECT_EQ(drawn.cursorColumn, 1);
  }
}

// Drawn over a screen full of marks, every blank that a label holds shows up as a blank.
TEST(CataloguePage, PrintsLabelsWithTheirBlanks) {
  struct Case {
    int page;
    int row;
    int column;
    std::string_view shown;
  };
  const Case cases[] = {
      {2, 20, 5, "BOTULISM #"},  // the trailing blank, then the mark left from before
      {5, 20, 5, "ELBOW  PAIN#"},
      {13, 20, 5, "SINUSITIS ###"},
      {10, 10, 45, "MOTH PATCHES #"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    Session session;
    ProgramState& program = session.program();
    // The marks stay wherever the drawing prints nothing, which tells a printed blank from an
    // untouched cell.
    for (int row = 1; row <= 24; ++row) {
      program.screen.locate(row, 1);
      program.screen.printText(std::string(80, '#'), false);
    }
    Steps steps(program);
    drawCataloguePage(steps, c.page);
    // Columns count from 1, substr from 0. BOTULISM fills columns 5 to 12, its blank replaces the
    // mark in 13, and the mark in 14 shows that the print ended there.
    EXPECT_EQ(program.screen.rowText(c.row).substr(c.column - 1, c.shown.size()), c.shown);
  }
}

}  // namespace
}  // namespace tessavox
