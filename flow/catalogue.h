#pragma once
// The catalogue that the user picks a data number from: 446 labels on 15 pages, and their drawing.

#include <span>
#include <string_view>

#include "flow/steps.h"

namespace tessavox {

// One entry: a label as shown, and the data number (1 to 14) that names a frequency bank.
struct CatalogueEntry {
  std::string_view label;  // 3 to 25 characters, shown exactly as stored
  int dataNumber = 0;      // 1 to 14
};

// One screen row of a page: the entry of the left column and that of the right.
struct CatalogueLine {
  CatalogueEntry left;   // label from column 5, number ending in column 31
  CatalogueEntry right;  // label from column 45, number ending in column 71
};

// One page: its rows of entries from row 6 downwards (15 rows; 13 on the last page).
struct CataloguePage {
  int number = 0;                        // 1 to 15
  std::span<const CatalogueLine> lines;  // the rows, top to bottom
};

// Number of pages in the catalogue.
inline constexpr int kCataloguePages = 15;

// The 15 pages in order.
std::span<const CataloguePage> catalogue();

// Draws page `page` (1 to 15) on a cleared screen, every label and every number its own locate and
// print; returns with the cursor at row 22, column 1. Draws no prompt.
void drawCataloguePage(Steps& steps, int page);

// The 47-character prompt that the page cycle shows at row 22, column 18 for page `page`.
std::string_view pagePrompt(int page);

}  // namespace tessavox
