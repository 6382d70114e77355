// libFuzzer target for the whole program: a session of the harness fed any key events. Whatever is
// pressed, the program never crashes, keeps the cursor on the screen and every cell grey on black,
// and ends through one of its ends, or waits for a key when the script has run out. Virtual time
// is bounded per input; running out of steps before that bound is a loop that never waits: a fault.
// Run it with `make fuzz FUZZ=program_flow`.
//
// The input, byte by byte: 0xFF s is the extended key with scan code s (F1 to F10 are 59 to 68);
// 0xFE p m f c s is a raw key event (prefix p % 3 of none, 0xE0, 0xE1; make code m; flags f, bit 0
// released, 1 Shift, 2 Ctrl, 3 Alt, 4 with the keystroke (c, s)); 0xFD d presses the next key not
// at a wait but during a tone, 1 + 8 d fast ticks after the last key so pressed; 27 is Esc; any
// other byte is the key of that character on a US keyboard.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/keyboard_buffer.h"
#include "console/text_screen.h"
#include "runtime/program_end.h"
#include "terminal/keystroke.h"
#include "testing/session.h"

namespace {

using tessavox::KeyEvent;
using tessavox::Session;
using tessavox::TextScreen;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint8_t kExtended = 0xFF;
constexpr std::uint8_t kRaw = 0xFE;
constexpr std::uint8_t kDuringTone = 0xFD;
constexpr std::uint8_t kEsc = 27;

// Virtual time per input: ten seconds of tones, enough for a short bank run (0.02 minutes per
// frequency, four frequencies) to end.
constexpr std::uint64_t kFastTickLimit = 6'000;
// The program takes a few hundred steps per key at most (a catalogue page); far more without a
// wait for a key or a tick is a loop that never waits.
constexpr std::uint64_t kStepsPerKey = 2'000;
// Keys pressed during tones are kept below the keyboard buffer's room: with the program not
// reading (a bank run), more would make the harness's single thread wait for room forever.
constexpr std::size_t kMaxKeysDuringTones = tessavox::KeyboardBuffer::kCapacity / 2;

KeyEvent extendedKey(std::uint8_t scan) {
  KeyEvent event;
  event.makeCode = scan & 0x7F;
  event.hasKeystroke = true;
  event.keystroke = tessavox::Keystroke{0, scan};
  return event;
}

KeyEvent rawKey(const std::uint8_t* b) {
  constexpr std::uint8_t kPrefixes[] = {0, 0xE0, 0xE1};
  KeyEvent event;
  event.prefix = kPrefixes[b[0] % 3];
  event.makeCode = b[1] & 0x7F;
  event.released = (b[2] & 1) != 0;
  event.shift = (b[2] & 2) != 0;
  event.ctrl = (b[2] & 4) != 0;
  event.alt = (b[2] & 8) != 0;
  event.hasKeystroke = (b[2] & 16) != 0;
  event.keystroke = tessavox::Keystroke{b[3], b[4]};
  return event;
}

void checkCursor(const TextScreen& screen) {
  check(screen.cursorRow() >= 1 && screen.cursorRow() <= TextScreen::kRows);
  // Column 81 is the pending wrap after the last column was written.
  check(screen.cursorColumn() >= 1 && screen.cursorColumn() <= TextScreen::kColumns + 1);
}

void checkScreen(const TextScreen& screen) {
  checkCursor(screen);
  // Folded without a comparison per cell, which the fuzzer's instrumentation would trace.
  unsigned otherBits = 0;
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    const tessavox::Cell* row = &screen.cell(r, 1);
    for (int c = 0; c < TextScreen::kColumns; ++c) otherBits |= row[c].attr ^ 7u;
  }
  check(otherBits == 0);
}

// Reads the input into the session's script; returns the number of keys.
std::size_t script(Session& s, const std::uint8_t* data, std::size_t size) {
  std::size_t keys = 0;
  std::size_t keysDuringTones = 0;
  std::uint64_t toneTick = 0;
  bool duringTone = false;
  for (std::size_t i = 0; i < size; ++i) {
    KeyEvent event;
    const std::uint8_t b = data[i];
    if (b == kDuringTone) {
      if (i + 1 >= size) break;
      toneTick += 1 + 8 * static_cast<std::uint64_t>(data[++i]);
      duringTone = true;
      continue;
    }
    if (b == kExtended) {
      if (i + 1 >= size) break;
      event = extendedKey(data[++i]);
    } else if (b == kRaw) {
      if (i + 5 >= size) break;
      event = rawKey(data + i + 1);
      i += 5;
    } else if (b == kEsc) {
      event = tessavox::keys::esc();
    } else {
      event = tessavox::keys::character(static_cast<char>(b));
    }
    ++keys;
    if (duringTone && keysDuringTones < kMaxKeysDuringTones) {
      s.pressAtTick(toneTick, event);
      ++keysDuringTones;
    } else {
      s.then([](Session& self) { checkScreen(self.program().screen); });
      s.press(event);
    }
    duringTone = false;
  }
  return keys;
}

bool knownError(int number) {
  namespace error = tessavox::error;
  switch (number) {
    case error::illegalFunctionCall:
    case error::overflow:
    case error::divisionByZero:
    case error::outOfStackSpace:
    case error::inputPastEndOfFile:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Session s;
  const std::size_t keys = script(s, data, size);
  const std::uint64_t stepLimit = kStepsPerKey * (keys + 10);
  s.limits(stepLimit, kFastTickLimit);

  // The cursor is looked at before every step; the whole screen at every wait for a key (the
  // script's actions), at every 64th step while the screen changes, and at the end.
  std::uint64_t seen = ~std::uint64_t{0};
  s.watchSteps([&s, &seen](std::uint64_t step) {
    const TextScreen& screen = s.program().screen;
    checkCursor(screen);
    if (step % 64 != 0 || screen.revision() == seen) return;
    seen = screen.revision();
    checkScreen(screen);
  });

  const tessavox::SessionResult result = s.run();
  checkScreen(s.program().screen);
  switch (result.how) {
    case tessavox::SessionEnd::program:
      switch (result.programEnd.kind) {
        case tessavox::EndKind::normal:
        case tessavox::EndKind::breakKey:
          break;
        case tessavox::EndKind::fatal:
          check(knownError(result.programEnd.errorNumber));
          break;
        case tessavox::EndKind::refusal:
        case tessavox::EndKind::signal:
          check(false);  // only start-up checks and signals end so, and the harness has neither
          break;
      }
      break;
    case tessavox::SessionEnd::scriptExhausted:
      break;
    case tessavox::SessionEnd::limit:
      // Only virtual time may run out: tones played on to the limit.
      check(s.fastTicks() >= kFastTickLimit);
      break;
    case tessavox::SessionEnd::stopped:
      check(false);
      break;
  }
  return 0;
}
