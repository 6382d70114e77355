// libFuzzer target for the line editor: any keystrokes, typed in bursts, never crash it, never make
// a line longer than 255, and never put the cursor off the screen while the line is edited on it.
// Run it with `make fuzz FUZZ=line_editor`.
//
// The input: three bytes of set-up (the cursor's row and column at the prompt; bit 0 of the third
// switches the function-key line on, bits 1 and 2 pick the prompt), then keystrokes. 0xFD ends a
// burst (the keys before it are typed ahead at once), 0xFE s is the extended key with scan code s,
// 0xFF c s the keystroke (c, s) as it is, and any other byte the character with that code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/keyboard_buffer.h"
#include "console/line_editor.h"
#include "console/text_screen.h"
#include "runtime/program_end.h"
#include "runtime/wait.h"

namespace {

using tessavox::EditResult;
using tessavox::Keystroke;
using tessavox::LineEditor;
using tessavox::TextScreen;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint8_t kBurstEnd = 0xFD;
constexpr std::uint8_t kExtended = 0xFE;
constexpr std::uint8_t kRaw = 0xFF;

// The prompts the program asks with, and none at all.
constexpr std::array<std::string_view, 3> kPrompts{"",
                                                   "                     INPUT NUMBER OF MINUTES PER FREQUENCY -->  ",
                                                   "                 PAGE 1 OF 15              YOUR SELECTION -->   "};

// The keystrokes of the input, cut into bursts.
std::vector<std::vector<Keystroke>> bursts(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<Keystroke>> out(1);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    // A burst never holds more than the keyboard buffer can.
    if (b == kBurstEnd || out.back().size() == tessavox::KeyboardBuffer::kCapacity) {
      out.emplace_back();
      if (b == kBurstEnd) continue;
    }
    if (b == kExtended) {
      if (i + 1 >= size) break;
      out.back().push_back(Keystroke{0, data[++i]});
    } else if (b == kRaw) {
      if (i + 2 >= size) break;
      out.back().push_back(Keystroke{data[i + 1], data[i + 2]});
      i += 2;
    } else {
      out.back().push_back(Keystroke{b, 0});
    }
  }
  return out;
}

// What the editor's results say the screen shows: each result redraws from changedFrom to the end
// of the longer of the old and the new line. If a result names too little, this copy goes stale.
class ShownLine {
 public:
  void apply(const LineEditor& editor, const EditResult& result) {
    check(result.bells >= 0);
    if (!result.changed) return;
    check(result.changedFrom >= 0 && result.changedFrom <= result.oldLength);
    check(result.oldLength == static_cast<int>(shown_.size()));
    shown_.resize(static_cast<std::size_t>(editor.length()));
    const std::string_view text = editor.text();
    for (std::size_t i = static_cast<std::size_t>(result.changedFrom); i < text.size(); ++i) {
      shown_[i] = text[i];
    }
  }
  const std::string& text() const { return shown_; }

 private:
  std::string shown_;
};

void checkEditor(const LineEditor& editor) {
  check(editor.length() >= 0 && editor.length() <= LineEditor::kMaxLength);
  check(editor.position() >= 0 && editor.position() <= editor.length());
  check(editor.groupSize() >= 0 && editor.groupSize() < LineEditor::kGroupSize);
}

// The pure editor on its own: after every key its state is in range, and the results, applied in
// order, keep the shown line equal to the text.
void editAlone(const std::vector<std::vector<Keystroke>>& input) {
  LineEditor editor;
  ShownLine shown;
  for (const auto& burst : input) {
    for (const Keystroke& keystroke : burst) {
      const std::optional<tessavox::ClassifiedKey> key = tessavox::classifyKeystroke(keystroke);
      if (!key) continue;
      const EditResult result = editor.feed(*key);
      shown.apply(editor, result);
      checkEditor(editor);
      if (result.action == tessavox::EditAction::enter) {
        check(editor.groupSize() == 0 && !editor.insertMode());
        check(shown.text() == editor.text());
        // A new entry starts from an empty line, as number entry does after "Redo from start".
        editor = LineEditor{};
        shown = ShownLine{};
      }
      if (result.action == tessavox::EditAction::breakKey) return;
    }
    shown.apply(editor, editor.settle());
    checkEditor(editor);
    check(editor.groupSize() == 0);
    check(shown.text() == editor.text());
  }
}

void checkScreen(const TextScreen& screen) {
  // While a line is edited no wrap stays pending, so the cursor is always on a cell.
  check(screen.cursorRow() >= 1 && screen.cursorRow() <= TextScreen::kRows);
  check(screen.cursorColumn() >= 1 && screen.cursorColumn() <= TextScreen::kColumns);
}

// Number entry on the screen: every wait for a key hands it the next burst and looks at the screen.
class BurstWaits final : public tessavox::Waits {
 public:
  BurstWaits(const std::vector<std::vector<Keystroke>>& input, TextScreen& screen, tessavox::KeyboardBuffer& keyboard)
      : input_(input), screen_(screen), keyboard_(keyboard) {}

  std::uint32_t current() const override { return count_; }
  void serviceKeyboard() override {}
  void block(std::uint32_t) override {
    checkScreen(screen_);
    ++count_;
    if (next_ == input_.size()) {
      keyboard_.markEndOfInput();
      return;
    }
    for (const Keystroke& k : input_[next_]) check(keyboard_.push(k));
    ++next_;
  }

 private:
  const std::vector<std::vector<Keystroke>>& input_;
  TextScreen& screen_;
  tessavox::KeyboardBuffer& keyboard_;
  std::size_t next_ = 0;
  std::uint32_t count_ = 0;
};

void editOnScreen(const std::vector<std::vector<Keystroke>>& input, int row, int column, bool functionKeyLine,
                  std::string_view prompt) {
  TextScreen screen;
  tessavox::KeyboardBuffer keyboard;
  BurstWaits waits(input, screen, keyboard);
  screen.setFunctionKeyLine(functionKeyLine);
  screen.locate(row, column);
  tessavox::LineInput lineInput{screen, keyboard, waits, [&screen] {
                                  checkScreen(screen);
                                  screen.ringBell();
                                }};
  try {
    // Entries follow one another as in the program, each on the rows the last one left.
    for (;;) {
      tessavox::inputNumber(lineInput, prompt);
      check(screen.cursorColumn() == 1);
    }
  } catch (const tessavox::ProgramEnd& end) {
    // The input runs out (every entry is then past the end of the file), or a break was typed.
    check((end.kind == tessavox::EndKind::fatal && end.errorNumber == tessavox::error::inputPastEndOfFile) ||
          end.kind == tessavox::EndKind::breakKey);
  }
  check(screen.cursorRow() >= 1 && screen.cursorRow() <= TextScreen::kRows);
  check(screen.cursorColumn() >= 1 && screen.cursorColumn() <= TextScreen::kColumns + 1);
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    for (int c = 1; c <= TextScreen::kColumns; ++c) check(screen.cell(r, c).attr == 7);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool functionKeyLine = (data[2] & 1) != 0;
  // Row 25 is the function-key line's while it is shown.
  const int row = data[0] % (functionKeyLine ? TextScreen::kRows - 1 : TextScreen::kRows) + 1;
  const int column = data[1] % TextScreen::kColumns + 1;
  const std::string_view prompt = kPrompts[(data[2] >> 1) % kPrompts.size()];
  const auto input = bursts(data + 3, size - 3);
  editAlone(input);
  editOnScreen(input, row, column, functionKeyLine, prompt);
  return 0;
}
