#include "flow/exit_prompt.h"

#include <string_view>

#include "runtime/program_end.h"

namespace tessavox {
namespace {

constexpr std::string_view kExitPromptText = "PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE ";
// Exactly as wide as the prompt, so that erasing it touches nothing else on row 23.
constexpr std::string_view kExitPromptBlank = "                                           ";
static_assert(kExitPromptText.size() == 43 && kExitPromptBlank.size() == 43);

constexpr KeyText kExitUpper = KeyText::of('X');
constexpr KeyText kExitLower = KeyText::of('x');

}  // namespace

void exitPrompt(System& system, Steps& s) {
  FlowState& flow = system.flow;
  s.locate(23, 21);
  s.printLine(kExitPromptText);
  for (;;) {
    // Taken before the poll, so that a key arriving between poll and block is not slept through.
    const auto seen = system.current();
    flow.exitKey = s.pollKey();
    if (!s.step([&] { return flow.exitKey.empty(); })) break;
    system.block(seen);
  }
  bool leave = s.step([&] { return flow.exitKey == kExitUpper; });
  if (!leave) leave = s.step([&] { return flow.exitKey == kExitLower; });
  if (!leave) {
    s.locate(23, 21);
    s.printLine(kExitPromptBlank);
    return;
  }
  s.clearScreen();
  s.step([] { endProgram(); });
}

KeyTrap::Handler exitPromptTrapHandler(System& system) {
  return [&system] {
    // The prompt leaves the cursor at row 24, column 1. The step that was due may be a print
    // right after its locate, or the next piece of a line: it goes where the interrupted steps
    // put the cursor, so that after "any other key" the screen is exactly as it was.
    TextScreen& screen = system.screen;
    const int row = screen.cursorRow();
    const int column = screen.cursorColumn();
    Steps trapSteps(system);
    exitPrompt(system, trapSteps);
    screen.setCursor(row, column);
  };
}

}  // namespace tessavox
