/*
 * Runs one bank of frequencies: it works out the total time from the selection, then reads
 * frequency and bank pairs from the list and plays those whose bank matches. For each match an
 * inner loop counts down one second per pass, redraws the time and the bank number and plays eight
 * tones. The time left lives in program.run and carries on from one frequency to the next. The
 * list's terminator leads to the exit prompt and ends the run.
 */
#include "flow/bank_run.h"

#include <string_view>

#include "flow/exit_prompt.h"
#include "flow/frequency_list.h"
#include "flow/step_addresses.h"
#include "numbers/numeric.h"

namespace tessavox {
namespace {

constexpr std::string_view kStopHint = "Press F10 To End The Program";
constexpr std::string_view kFrequencyLabel = "FREQUENCY IN HZ: ";
constexpr std::string_view kTimeLabel = "TIME REMAINING:  ";
constexpr std::string_view kBankLabel = "NOW RUNNING FREQUENCY BANK #";

// Above these the bank factor changes; the factors are the bank sizes of the frequency list.
constexpr float kFiveFrequenciesFrom = 10.0f;
constexpr float kSixFrequencyBank = 13.0f;
constexpr float kFactorBelow10 = 4.0f;
constexpr float kFactorBelow13 = 5.0f;
constexpr float kFactorFor13 = 6.0f;
constexpr float kFactorAbove13 = 29.0f;

constexpr float kCountdownStep = -1.0f;
constexpr float kLoopStart = 1.0f;
constexpr float kLoopStep = 1.0f;
constexpr float kSecondsPerHourSingle = 3600.0f;
constexpr std::int32_t kSecondsPerHourInt = 3600;
constexpr double kSecondsPerMinuteDouble = 60.0;
constexpr std::int32_t kSecondsPerMinuteInt = 60;
// The fixed tones that alternate with the frequency's own.
constexpr std::int16_t kLowClick = 5000;
constexpr std::int16_t kHighClick = 10000;

bool isLess(float a, float b) { return compareNumbers(a, b) == Comparison::less; }
bool isEqual(float a, float b) { return compareNumbers(a, b) == Comparison::equal; }
bool isGreater(float a, float b) { return compareNumbers(a, b) == Comparison::greater; }

}  // namespace

// Floors the time without rounding it first, while the minute and second figures round to a whole
// second. For 3725 seconds the three figures are 1, 2 and 5.
float hourFigure(float timeRemaining) {
  return storeSingle(floorNumber(divideNumbers(timeRemaining, kSecondsPerHourSingle)));
}

double minuteFigure(float timeRemaining) {
  // The remainder drops the full hours before the division: 3725 leaves 125, and 125 / 60 floors
  // to 2.
  const std::int32_t whole = roundToInt32(timeRemaining);
  return storeDouble(
      floorNumber(divideNumbers(int32ToNumber(remainderInt32(whole, kSecondsPerHourInt)), kSecondsPerMinuteDouble)));
}

std::int32_t secondFigure(float timeRemaining) {
  // Hours need not be taken off first, because 3600 is a multiple of 60.
  return remainderInt32(roundToInt32(timeRemaining), kSecondsPerMinuteInt);
}

// Reads on from where program.frequencies stands and does not rewind it, so the next value must be
// the first of a pair.
void runBank(ProgramState& program, Steps& step) {
  const FlowState& flow = program.flow;
  RunState& run = program.run;
  TextScreen& screen = program.screen;

  // One tone of the pattern; the frequency is rounded again for each of its four calls.
  const auto frequencyTone = [&] {
    program.tones.playTone(roundToInt16(run.frequency), static_cast<float>(flow.toneDuration), program);
  };
  const auto clickTone = [&](std::int16_t hz) {
    program.tones.playTone(hz, static_cast<float>(flow.toneDuration), program);
  };

  // Start of the run.
  step.clearScreen();
  step.locate(14, 28);
  step.printLine(kStopHint);
  // Stays in force when none of the tests below holds, that is for a selection above 13. The tests
  // run upwards, so the second one only sees selections from 10 on.
  float factor = kFactorAbove13;
  if (step.run([&] { return isLess(flow.selection, kFiveFrequenciesFrom); })) {
    factor = kFactorBelow10;
  } else if (step.run([&] { return isLess(flow.selection, kSixFrequencyBank); })) {
    factor = kFactorBelow13;
  } else if (step.run([&] { return isEqual(flow.selection, kSixFrequencyBank); })) {
    factor = kFactorFor13;
  }
  // Covers the whole bank, not one frequency: with 3 seconds per frequency and selection 5 it is 3
  // * 4 = 12.
  step.run([&] { run.timeRemaining = storeSingle(static_cast<Extended>(flow.secondsPerFrequency) * factor); },
           stepAddress(FailingStep::bankTime));

  // The read loop: every pair of the list, until the terminator.
  for (;;) {
    // The terminator stands alone, without a bank, so it must be tested before the second value of
    // the pair is read.
    step.run([&] { run.frequency = program.frequencies.readValue(); });
    if (step.run([&] { return isEqual(run.frequency, kEndOfFrequencies); })) {
      step.clearScreen();
      step.run([&] { exitPrompt(program, step); });
      return;
    }
    // The bank is read even for a pair that is then skipped; otherwise the next read would take it
    // for a frequency.
    step.run([&] { run.bank = program.frequencies.readValue(); });
    if (step.run([&] { return !isEqual(run.bank, flow.selection); })) continue;
    step.locate(7, 31);
    step.run([&] {
      screen.printText(kFrequencyLabel, false);
      screen.printNumber(run.frequency, true);
    });
    // The limit is tested before the first pass, so with less than 1 second per frequency the
    // label is shown but nothing is played or counted down.
    const bool noSeconds = step.run([&] {
      run.secondLimit = flow.secondsPerFrequency;
      run.second = kLoopStart;
      return isGreater(run.second, run.secondLimit);
    });
    if (noSeconds) continue;

    // One countdown second per pass.
    for (;;) {
      // Counted down before it is shown, so a total of 12 appears first as 11 and a run of all its
      // seconds ends at 0.
      step.run([&] { run.timeRemaining = storeSingle(static_cast<Extended>(run.timeRemaining) + kCountdownStep); });
      step.locate(4, 30);
      step.run([&] {
        screen.printText(kTimeLabel, false);
        // The fixed field widths let each pass overwrite the last time in place, as long as the
        // hour has one digit.
        screen.printField("#", hourFigure(run.timeRemaining), false);
      });
      step.printText(":", false);
      step.run([&] { screen.printField("##", minuteFigure(run.timeRemaining), false); },
               stepAddress(FailingStep::minuteFigure));
      step.printText(":", false);
      step.run([&] { screen.printField("##", secondFigure(run.timeRemaining), true); });
      step.locate(10, 27);
      step.run([&] {
        screen.printText(kBankLabel, false);
        screen.printNumber(flow.selection, true);
      });
      // The frequency sounds four times, followed in turn by the low and the high click. The
      // countdown counts these passes and reads no clock here.
      step.run([&] { frequencyTone(); });
      step.run([&] { clickTone(kLowClick); });
      step.run([&] { frequencyTone(); });
      step.run([&] { clickTone(kHighClick); });
      step.run([&] { frequencyTone(); });
      step.run([&] { clickTone(kLowClick); });
      step.run([&] { frequencyTone(); });
      step.run([&] { clickTone(kHighClick); });
      const bool lastSecond = step.run([&] {
        // With a limit of 3 the counter goes 1, 2, 3 and stops at 4, which gives three passes; a
        // limit of 2.5 gives two.
        run.second = storeSingle(static_cast<Extended>(run.second) + kLoopStep);
        return isGreater(run.second, run.secondLimit);
      });
      if (lastSecond) break;
    }
  }
}

}  // namespace tessavox
