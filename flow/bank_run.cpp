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

float hourFigure(float timeRemaining) {
  return storeSingle(floorNumber(divideNumbers(timeRemaining, kSecondsPerHourSingle)));
}

double minuteFigure(float timeRemaining) {
  const std::int32_t whole = roundToInt32(timeRemaining);
  return storeDouble(
      floorNumber(divideNumbers(int32ToNumber(remainderInt32(whole, kSecondsPerHourInt)), kSecondsPerMinuteDouble)));
}

std::int32_t secondFigure(float timeRemaining) {
  return remainderInt32(roundToInt32(timeRemaining), kSecondsPerMinuteInt);
}

void runBank(System& system, Steps& s) {
  const FlowState& flow = system.flow;
  RunState& run = system.run;
  TextScreen& screen = system.screen;

  // One tone of the pattern; the frequency is rounded again for each of its four calls.
  const auto frequencyTone = [&] {
    system.tones.playTone(roundToInt16(run.frequency), static_cast<float>(flow.toneDuration), system);
  };
  const auto clickTone = [&](std::int16_t hz) {
    system.tones.playTone(hz, static_cast<float>(flow.toneDuration), system);
  };

  // Start of the run.
  s.clearScreen();
  s.locate(14, 28);
  s.printLine(kStopHint);
  float factor = kFactorAbove13;
  if (s.step([&] { return isLess(flow.selection, kFiveFrequenciesFrom); })) {
    factor = kFactorBelow10;
  } else if (s.step([&] { return isLess(flow.selection, kSixFrequencyBank); })) {
    factor = kFactorBelow13;
  } else if (s.step([&] { return isEqual(flow.selection, kSixFrequencyBank); })) {
    factor = kFactorFor13;
  }
  s.step([&] { run.timeRemaining = storeSingle(static_cast<Extended>(flow.secondsPerFrequency) * factor); },
         stepAddress(FailingStep::bankTime));

  // The read loop: every pair of the list, until the terminator.
  for (;;) {
    s.step([&] { run.frequency = system.frequencies.readValue(); });
    if (s.step([&] { return isEqual(run.frequency, kEndOfFrequencies); })) {
      s.clearScreen();
      s.step([&] { exitPrompt(system, s); });
      return;
    }
    s.step([&] { run.bank = system.frequencies.readValue(); });
    if (s.step([&] { return !isEqual(run.bank, flow.selection); })) continue;
    s.locate(7, 31);
    s.step([&] {
      screen.printText(kFrequencyLabel, false);
      screen.printNumber(run.frequency, true);
    });
    const bool noSeconds = s.step([&] {
      run.secondLimit = flow.secondsPerFrequency;
      run.second = kLoopStart;
      return isGreater(run.second, run.secondLimit);
    });
    if (noSeconds) continue;

    // One countdown second per pass.
    for (;;) {
      s.step([&] { run.timeRemaining = storeSingle(static_cast<Extended>(run.timeRemaining) + kCountdownStep); });
      s.locate(4, 30);
      s.step([&] {
        screen.printText(kTimeLabel, false);
        screen.printField("#", hourFigure(run.timeRemaining), false);
      });
      s.printText(":", false);
      s.step([&] { screen.printField("##", minuteFigure(run.timeRemaining), false); },
             stepAddress(FailingStep::minuteFigure));
      s.printText(":", false);
      s.step([&] { screen.printField("##", secondFigure(run.timeRemaining), true); });
      s.locate(10, 27);
      s.step([&] {
        screen.printText(kBankLabel, false);
        screen.printNumber(flow.selection, true);
      });
      s.step([&] { frequencyTone(); });
      s.step([&] { clickTone(kLowClick); });
      s.step([&] { frequencyTone(); });
      s.step([&] { clickTone(kHighClick); });
      s.step([&] { frequencyTone(); });
      s.step([&] { clickTone(kLowClick); });
      s.step([&] { frequencyTone(); });
      s.step([&] { clickTone(kHighClick); });
      const bool lastSecond = s.step([&] {
        run.second = storeSingle(static_cast<Extended>(run.second) + kLoopStep);
        return isGreater(run.second, run.secondLimit);
      });
      if (lastSecond) break;
    }
  }
}

}  // namespace tessavox
