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

void exitPrompt(ProgramState& program, Steps& step) {
  FlowState& flow = program.flow;
  step.locate(23, 21);
  step.printLine(kExitPromptText);
  for (;;) {
    // Taken before the poll, so that a key arriving between poll and block is not slept through.
    const auto seen = program.current();
    flow.exitKey = step.pollKey();
    if (!step.run([&] { return flow.exitKey.empty(); })) break;
    program.block(seen);
  }
  bool leave = step.run([&] { return flow.exitKey == kExitUpper; });
  if (!leave) leave = step.run([&] { return flow.exitKey == kExitLower; });
  if (!leave) {
    step.locate(23, 21);
    step.printLine(kExitPromptBlank);
    return;
  }
  step.clearScreen();
  step.run([] { endProgram(); });
}

KeyTrap::Handler exitPromptTrapHandler(ProgramState& program) {
  return [&program] {
    // The prompt leaves the cursor at row 24, column 1. The step that was due may be a print
    // right after its locate, or the next piece of a line: it goes where the interrupted steps
    // put the cursor, so that after "any other key" the screen is exactly as it was.
    TextScreen& screen = program.screen;
    const int row = screen.cursorRow();
    const int column = screen.cursorColumn();
    Steps trapSteps(program);
    exitPrompt(program, trapSteps);
    screen.setCursor(row, column);
  };
}

}  // namespace tessavox
