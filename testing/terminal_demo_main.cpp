// A small driver of the terminal layer for the end-to-end tests: a typed line with its cursor,
// the function-key line, and the last keystroke, all through the real Terminal, TerminalInput and
// key decoder. Ins switches the cursor's shape, Backspace deletes, Enter ends with exit code 0.

#include <pthread.h>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "console/keyboard_buffer.h"
#include "console/text_screen.h"
#include "runtime/wait.h"
#include "terminal/terminal.h"
#include "terminal/terminal_input.h"

namespace {

constexpr int kLineRow = 4;
constexpr int kLineStart = 3;  // after the prompt "? "

// The demo's whole state.
struct Demo {
  tessavox::TextScreen screen;  // the model
  std::string line;             // the typed characters, as codes
  bool insert = false;          // the cursor's shape: half block in insert mode
  bool done = false;            // Enter was pressed

  void draw() {
    screen.locate(kLineRow, 1);
    screen.printText("? ", false);
    for (const char c : line) screen.writeChar(static_cast<std::uint8_t>(c));
    screen.printText(" ", false);
    screen.setCursor(kLineRow, kLineStart + static_cast<int>(line.size()));
    screen.showCursor(true, insert ? tessavox::CursorShape::halfBlock : tessavox::CursorShape::underline);
  }

  void key(tessavox::Keystroke k) {
    screen.locate(2, 1);
    screen.printText("KEY " + std::to_string(k.code) + " " + std::to_string(k.scan) + "       ", false);
    const bool extended = k.code == 0 || k.code == 224;
    if (k.code == 13) {
      done = true;
    } else if (k.code == 8) {
      if (!line.empty()) line.pop_back();
    } else if (extended && k.scan == 82) {
      insert = !insert;
    } else if (extended) {
      screen.ringBell();
    } else if (line.size() < 60) {
      line += static_cast<char>(k.code);
    }
    draw();
  }
};

// The terminal's keys straight into the buffer: the demo has no keyboard filter.
class DemoKeys final : public tessavox::InputSink {
 public:
  DemoKeys(tessavox::KeyboardBuffer& keyboard, tessavox::Wakeup& wakeup) : keyboard_(keyboard), wakeup_(wakeup) {}
  void terminalKey(const tessavox::KeyEvent& e) override {
    if (!e.released && e.hasKeystroke) keyboard_.push(e.keystroke);
    wakeup_.bump();
  }
  void redirectedByte(std::uint8_t) override {}
  void redirectedInputEnded() override {}

 private:
  tessavox::KeyboardBuffer& keyboard_;
  tessavox::Wakeup& wakeup_;
};

}  // namespace

int main() {
  // SIGWINCH is taken by a thread of its own, so that a resize wakes the main loop.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &winch, nullptr);

  tessavox::Terminal terminal;
  if (!terminal.open(tessavox::TerminalOptions::fromEnvironment())) return 2;

  Demo demo;
  tessavox::KeyboardBuffer keyboard;
  tessavox::Wakeup wakeup;
  std::atomic<bool> resized{false};
  terminal.wakeWhenWritable([&] { wakeup.bump(); });
  std::thread([&] {
    for (;;) {
      int signal = 0;
      if (sigwait(&winch, &signal) == 0) {
        resized = true;
        wakeup.bump();
      }
    }
  }).detach();

  DemoKeys keys(keyboard, wakeup);
  tessavox::TerminalInput input;
  input.startTerminal(terminal.fd(), terminal.decoderOptions(), terminal.takeEarlyInput(), keys);

  demo.screen.clearScreen();
  demo.screen.setFunctionKeyLine(true);
  demo.screen.locate(1, 1);
  demo.screen.printText("TESSAVOX TERMINAL DEMO", false);
  demo.draw();
  while (!demo.done) {
    const auto seen = wakeup.current();
    while (const auto k = keyboard.pop()) demo.key(*k);
    if (resized.exchange(false)) terminal.onResize();
    terminal.present(demo.screen.image());
    if (demo.done) break;
    wakeup.waitFrom(seen);
  }
  input.stop();
  demo.screen.showCursor(false);
  demo.screen.setCursor(kLineRow + 1, 1);
  terminal.present(demo.screen.image());
  terminal.giveBack();
  return 0;
}
