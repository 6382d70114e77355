/*
 * Drives the dialogue as two nested endless loops: the outer one sets up state and asks for
 * minutes, the inner one turns catalogue pages until a selection starts a run. Screen output,
 * input and state changes go through Steps, and a pending F10 is handled between steps. Entries
 * and settings are kept in the shared FlowState, where the bank run finds them.
 */
#include "flow/program_flow.h"

#include <string_view>

#include "flow/bank_run.h"
#include "flow/catalogue.h"
#include "flow/exit_prompt.h"
#include "flow/step_addresses.h"
#include "flow/steps.h"
#include "numbers/numeric.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

// The title screen, line by line, in the order it is drawn.
struct TitleLine {
  int row;
  int column;
  std::string_view text;
};

constexpr TitleLine kTitleScreen[] = {
    {3, 29, "TESSAVOX"},
    {5, 31, "A Square-Wave Tone Player"},
    {6, 27, "Fourteen Tone Banks For Your PC"},
    {10, 31, "(5 Minutes Recommended)"},
    {18, 27, "Frequencies Arranged For You By"},
    {19, 36, "Maren Holtvik"},
    {20, 29, "All Rights Reserved (C) 1991"},
};

constexpr std::string_view kMinutesPrompt = "INPUT NUMBER OF MINUTES PER FREQUENCY -->  ";
// The title screen leaves each of its lines exactly this width.
static_assert(kTitleScreen[1].text.size() == 25 && kTitleScreen[2].text.size() == 31);
static_assert(kTitleScreen[4].text.size() == 31 && kTitleScreen[5].text.size() == 13);
static_assert(kTitleScreen[6].text.size() == 28);
static_assert(kMinutesPrompt.size() == 43);

constexpr float kMinutesToSeconds = 60.0f;
constexpr float kLowestBankExcluded = 0.0f;
constexpr float kHighestBankExcluded = 15.0f;
// The single nearest to 2.275, widened exactly: 75 fast ticks per tone.
constexpr double kToneDuration = static_cast<double>(2.275f);
static_assert(kToneDuration == 2.2750000953674316);

void drawTitleScreen(Steps& step) {
  for (const TitleLine& line : kTitleScreen) {
    step.locate(line.row, line.column);
    step.printLine(line.text);
  }
}

}  // namespace

// Both bounds are excluded, but fractions pass: 0.5 and 14.9 start a run, while 0, -1 and 15 turn
// the page.
bool selectionStartsRun(float selection) {
  return compareNumbers(selection, kLowestBankExcluded) == Comparison::greater &&
         compareNumbers(selection, kHighestBankExcluded) == Comparison::less;
}

int pageAfter(int page) { return page == kCataloguePages ? 1 : page + 1; }

void runProgram(ProgramState& program) {
  Steps step(program);
  FlowState& flow = program.flow;
  for (;;) {
    // The restart point.
    step.clearScreen();
    // Arming the trap and naming its handler are separate steps, so an F10 pressed during the
    // arming is handled only once the handler is named.
    step.run([&] { program.trap.enableTrap(); });
    step.run([&] { program.trap.nameHandler(exitPromptTrapHandler(program)); });
    drawTitleScreen(step);
    step.locate(9, 22);
    // Until the next step multiplies it, this field holds minutes, not seconds.
    flow.secondsPerFrequency = step.inputNumber(kMinutesPrompt, stepAddress(FailingStep::minutesEntry));
    step.run(
        [&] {
          // The product is formed in Extended and narrowed once: 5.6E36 minutes still fit a single
          // as 3.36E38, but 6E36 end the program with an overflow error.
          flow.secondsPerFrequency = storeSingle(static_cast<Extended>(flow.secondsPerFrequency) * kMinutesToSeconds);
        },
        stepAddress(FailingStep::minutesToSeconds));
    step.clearScreen();
    // A bank run reads from this list, so each restart must set it back to the first value.
    step.run([&] { program.frequencies.rewind(); });
    step.run([&] { flow.toneDuration = kToneDuration; });

    // The page cycle; the screen is clear on entry and before every next page.
    int page = 1;
    // Wrapping from page 15 to page 1 stays in this loop, leaving the seconds, tone duration and
    // list position untouched.
    for (;;) {
      drawCataloguePage(step, page);
      step.locate(22, 18);
      flow.selection = step.inputNumber(pagePrompt(page), stepAddress(FailingStep::pageEntry));
      if (step.run([&] { return selectionStartsRun(flow.selection); })) break;
      step.clearScreen();
      page = pageAfter(page);
    }
    // When the run returns, the outer loop starts over at the title screen.
    runBank(program, step);
  }
}

}  // namespace tessavox
