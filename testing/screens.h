#pragma once
// Test data: the program's fixed screens as a person sees them, in the form TextScreen::toString
// gives (25 rows joined by line feeds, trailing blanks cut), and helpers to read and change them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox::screens {

// The title screen with the minutes prompt, before anything is typed.
inline constexpr std::string_view kTitle = R"(

                            TESSAVOX

                              A Square-Wave Tone Player
                          Fourteen Tone Banks For Your PC


                     INPUT NUMBER OF MINUTES PER FREQUENCY -->  ?
                              (5 Minutes Recommended)







                          Frequencies Arranged For You By
                                   Maren Holtvik
                            All Rights Reserved (C) 1991




)";

// Catalogue page 1 as drawn, before its prompt.
inline constexpr std::string_view kPage1Drawn = R"(
    ENTER DATA NUMBER (1-14) OF YOUR SELECTION, OR <RETURN> FOR MORE CHOICES
_____________________________________________________________________________
    DISORDER             DATA #             DISORDER             DATA #
_____________________________________________________________________________
    ABDOMINAL PAIN            2             ANTISEPTIC #2            13
    ACNE, PIMPLES             1             ANUS ITCHING              2
    ACUTE PAIN                2             APHTHAE THRUSH            1
    ADENOIDS                  1             APPENDICITIS              1
    AIDS                     12             APPETITE, LACK OF         2
    ALCOHOLISM                2             ARTERIES, HARDENING OF    2
    ALLERGIES                 2             ARTERIOSCLEROSIS          2
    ALOPECIA                  2             ARTHRITIS                 2
    AMENORRHEA                2             ASTHMA                    1
    ANEMIA                    2             ATAXIA OF MUSCLES         2
    ANEURYSM                  2             AURA BUILDER              2
    ANGINA PECTORIS           2             AUTOINTOXICATION          2
    ANOSMIA                   2             BACK BENT                 2
    ANTIBIOTIC - GENERAL     14             BACK PAIN                 2
    ANTISEPTIC #1             1             BACK STIFF                2
_____________________________________________________________________________



)";

// Catalogue page 15 as drawn, before its prompt.
inline constexpr std::string_view kPage15Drawn = R"(
    ENTER DATA NUMBER (1-14) OF YOUR SELECTION, OR <RETURN> FOR MORE CHOICES
_____________________________________________________________________________
    DISORDER             DATA #             DISORDER             DATA #
_____________________________________________________________________________
    TETANUS                   3             TYPHOID FEVER             6
    THALAMUS                  2             ULCERS                    7
    THROAT INFLAMED           1             ULCERS IN MOUTH           7
    THROMBOSIS                2             UNCONSCIOUSNESS           2
    THYMUS GLAND STIMULATOR   2             UNDERWEIGHT               2
    TONSILLITIS               1             URETHRITIS               11
    TOOTHACHE                 1             URTICARIA                 5
    TRACHOMA                  1             VAGINAL DISCHARGE         1
    TRAUMA                    2             WATER BLISTERS            8
    TRENCH MOUTH              2             WEAK STOMACH              2
    TUBERCULOSIS              8             WHIPLASH                  2
    TUMORS, ANY KIND          6             WORMS, PARASITES          2
    TWISTED JOINTS            2             YELLOW FEVER              2

    END OF LIST - PRESS <RETURN> TO GO TO BEGINNING OF LIST
_____________________________________________________________________________



)";

// The function-key line of row 25 as a person sees it: the numbers 1 to 10 at columns 1, 9, ...
// 73, trailing blanks cut.
inline std::string functionKeyLine() {
  std::string line;
  for (int key = 1; key <= 10; ++key) {
    std::string field = std::to_string(key);
    field.resize(8, ' ');
    line += field;
  }
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

// The rows of a screen text.
inline std::vector<std::string> linesOf(std::string_view screen) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = screen.find('\n', start);
    lines.emplace_back(screen.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// Rows joined again into a screen text.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The screen with `text` written over it at row, column, as toString shows it.
inline std::string overlay(std::string_view screen, int row, int column, std::string_view text) {
  auto lines = linesOf(screen);
  std::string& line = lines.at(static_cast<std::size_t>(row - 1));
  const std::size_t from = static_cast<std::size_t>(column - 1);
  if (line.size() < from + text.size()) line.resize(from + text.size(), ' ');
  line.replace(from, text.size(), text);
  line.erase(line.find_last_not_of(' ') + 1);
  return joined(lines);
}

}  // namespace tessavox::screens
