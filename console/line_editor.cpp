#include "console/line_editor.h"

#include <algorithm>

#include "numbers/number_text.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

// What a key does in the line editor.
enum class Command : std::uint8_t {
  text,             // placed at the editing position
  enter,            // ends the entry
  backspace,        // deletes before the position (at 0: the first character)
  del,              // deletes at the position
  left,             // one position left
  right,            // one position right; at the end a blank
  home,             // to position 0
  end,              // to the end of the line
  wordLeft,         // to the start of the previous word
  wordRight,        // to the start of the next word
  deleteToEnd,      // deletes from the position to the end
  eraseLine,        // deletes the whole line
  tab,              // blanks up to the next multiple of 8
  toggleInsert,     // insert mode over
  functionKeyLine,  // shows or erases the function-key line
  breakKey,         // ends the program
  ignoreInsertOff,  // nothing, but insert mode off (Ctrl+J, Ctrl+Enter)
  ignore,           // nothing at all (F1 to F12)
  bell,             // the bell
};

// The character codes below 32; from 32 on every code is text.
constexpr std::array<Command, 32> kControlCodes{
    Command::text,             // 0 (never a character key)
    Command::text,             // 1 Ctrl+A
    Command::wordLeft,         // 2 Ctrl+B
    Command::breakKey,         // 3 Ctrl+C
    Command::text,             // 4 Ctrl+D
    Command::deleteToEnd,      // 5 Ctrl+E
    Command::wordRight,        // 6 Ctrl+F
    Command::bell,             // 7 Ctrl+G
    Command::backspace,        // 8 Backspace, Ctrl+H
    Command::tab,              // 9 Tab, Ctrl+I
    Command::ignoreInsertOff,  // 10 Ctrl+J, Ctrl+Enter
    Command::home,             // 11 Ctrl+K
    Command::bell,             // 12 Ctrl+L
    Command::enter,            // 13 Enter, Ctrl+M
    Command::end,              // 14 Ctrl+N
    Command::text,             // 15 Ctrl+O
    Command::text,             // 16 Ctrl+P
    Command::text,             // 17 Ctrl+Q
    Command::toggleInsert,     // 18 Ctrl+R
    Command::text,             // 19 Ctrl+S
    Command::functionKeyLine,  // 20 Ctrl+T
    Command::eraseLine,        // 21 Ctrl+U
    Command::text,             // 22 Ctrl+V
    Command::text,             // 23 Ctrl+W
    Command::text,             // 24 Ctrl+X
    Command::text,             // 25 Ctrl+Y
    Command::text,             // 26 Ctrl+Z
    Command::eraseLine,        // 27 Esc
    Command::right,            // 28 Ctrl+backslash
    Command::left,             // 29 Ctrl+]
    Command::bell,             // 30 Ctrl+^
    Command::bell,             // 31 Ctrl+_
};

// The extended keys the keyboard delivers, by scan code; every other scan code is dropped.
struct ExtendedKeys {
  std::uint8_t first;  // first scan code of the range
  std::uint8_t last;   // last scan code of the range
  Command command;     // what the keys do in the line editor
};

constexpr std::array kExtendedKeys{
    ExtendedKeys{3, 3, Command::bell},             // Ctrl+2
    ExtendedKeys{15, 15, Command::bell},           // Shift+Tab
    ExtendedKeys{16, 25, Command::bell},           // Alt+Q to Alt+P
    ExtendedKeys{30, 38, Command::bell},           // Alt+A to Alt+L
    ExtendedKeys{44, 50, Command::bell},           // Alt+Z to Alt+M
    ExtendedKeys{59, 68, Command::ignore},         // F1 to F10
    ExtendedKeys{71, 71, Command::home},           // Home
    ExtendedKeys{72, 72, Command::bell},           // Up
    ExtendedKeys{73, 73, Command::bell},           // PgUp
    ExtendedKeys{75, 75, Command::left},           // Left
    ExtendedKeys{77, 77, Command::right},          // Right
    ExtendedKeys{79, 79, Command::end},            // End
    ExtendedKeys{80, 80, Command::bell},           // Down
    ExtendedKeys{81, 81, Command::bell},           // PgDn
    ExtendedKeys{82, 82, Command::toggleInsert},   // Ins
    ExtendedKeys{83, 83, Command::del},            // Del
    ExtendedKeys{84, 113, Command::bell},          // Shift, Ctrl and Alt with F1 to F10
    ExtendedKeys{114, 114, Command::bell},         // Ctrl+PrtSc
    ExtendedKeys{115, 115, Command::wordLeft},     // Ctrl+Left
    ExtendedKeys{116, 116, Command::wordRight},    // Ctrl+Right
    ExtendedKeys{117, 117, Command::deleteToEnd},  // Ctrl+End
    ExtendedKeys{118, 118, Command::bell},         // Ctrl+PgDn
    ExtendedKeys{119, 119, Command::bell},         // Ctrl+Home
    ExtendedKeys{120, 131, Command::bell},         // Alt+1 to Alt+0, Alt+minus, Alt+equals
    ExtendedKeys{132, 132, Command::bell},         // Ctrl+PgUp
    ExtendedKeys{133, 134, Command::ignore},       // F11, F12
    ExtendedKeys{135, 140, Command::bell},         // Shift, Ctrl and Alt with F11 and F12
};

std::optional<Command> extendedCommand(std::uint8_t scan) {
  for (const ExtendedKeys& keys : kExtendedKeys) {
    if (scan >= keys.first && scan <= keys.last) return keys.command;
  }
  return std::nullopt;
}

Command commandFor(const ClassifiedKey& key) {
  switch (key.kind) {
    case ClassifiedKey::Kind::ctrlBreak:
      return Command::breakKey;
    case ClassifiedKey::Kind::extended:
      return extendedCommand(key.code).value_or(Command::ignore);
    case ClassifiedKey::Kind::character:
      break;
  }
  return key.code < kControlCodes.size() ? kControlCodes[key.code] : Command::text;
}

bool isWordCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Shows the line on the screen by the editor's rules: the cursor moves back one cell at a time and
// forward only by writing the character under it, and a wrap never stays pending.
class LineView {
 public:
  LineView(TextScreen& screen, const LineEditor& editor) : screen_(screen), editor_(editor) {
    screen_.resolvePendingWrap();
  }

  // Redraws what changed, then puts the cursor at the editing position.
  void show(const EditResult& result) {
    if (result.changed) {
      moveTo(result.changedFrom);
      writeThrough(std::max(editor_.length(), result.oldLength));
    }
    moveTo(editor_.position());
  }

  // Writes the whole line again from its start and puts the cursor back at the editing position.
  void rewrite() {
    moveTo(0);
    writeThrough(editor_.length());
    moveTo(editor_.position());
  }

  // Puts the cursor at a position of the line.
  void moveTo(int target) {
    while (at_ > target) stepBack();
    if (at_ < target) writeThrough(target);
  }

 private:
  // Writes from the cursor's position up to `end`: the line's characters, blanks past its end.
  void writeThrough(int end) {
    const std::string_view text = editor_.text();
    for (; at_ < end; ++at_) {
      const std::size_t i = static_cast<std::size_t>(at_);
      screen_.writeChar(i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
      screen_.resolvePendingWrap();
    }
  }

  void stepBack() {
    if (screen_.cursorColumn() > 1) {
      screen_.setCursor(screen_.cursorRow(), screen_.cursorColumn() - 1);
    } else {
      screen_.setCursor(screen_.cursorRow() - 1, TextScreen::kColumns);
    }
    --at_;
  }

  TextScreen& screen_;
  const LineEditor& editor_;
  int at_ = 0;  // the position of the line that the cursor stands on
};

// Nothing the editor writes goes to the printer, however the entry ends.
class EchoHold {
 public:
  explicit EchoHold(TextScreen& screen) : screen_(screen) { screen_.holdEcho(true); }
  ~EchoHold() { screen_.holdEcho(false); }
  EchoHold(const EchoHold&) = delete;
  EchoHold& operator=(const EchoHold&) = delete;

 private:
  TextScreen& screen_;
};

// The next keystroke; the cursor is shown while the editor has to wait for it.
Keystroke nextKeystroke(LineInput& input, bool insertMode) {
  const CursorShape shape = insertMode ? CursorShape::halfBlock : CursorShape::underline;
  const bool mustWait = !input.keyboard.hasKey();
  if (mustWait) input.screen.showCursor(true, shape);
  waitUntil(input.waits, [&] { return input.keyboard.hasKey() || input.keyboard.endOfInput(); });
  if (mustWait) input.screen.showCursor(false, shape);
  const std::optional<Keystroke> keystroke = input.keyboard.pop();
  if (!keystroke) fatalError(error::inputPastEndOfFile);
  return *keystroke;
}

void ringBells(LineInput& input, int bells) {
  for (int i = 0; i < bells; ++i) input.bell();
}

// Edits the line until Enter; the cursor is left at the editing position.
void editLine(LineInput& input, LineEditor& editor) {
  EchoHold hold(input.screen);
  LineView view(input.screen, editor);
  for (;;) {
    if (!input.keyboard.hasKey()) {
      const EditResult placed = editor.settle();
      view.show(placed);
      ringBells(input, placed.bells);
    }
    const auto key = classifyKeystroke(nextKeystroke(input, editor.insertMode()));
    if (!key) continue;
    const EditResult result = editor.feed(*key);
    view.show(result);
    ringBells(input, result.bells);
    switch (result.action) {
      case EditAction::none:
        break;
      case EditAction::toggleFunctionKeyLine:
        input.screen.setFunctionKeyLine(!input.screen.functionKeyLine());
        break;
      case EditAction::enter:
        // The printer receives the finished line once, with the line end that follows it.
        input.screen.holdEcho(false);
        view.rewrite();
        return;
      case EditAction::breakKey:
        // "*Break*" follows at the cursor, as the first of the termination steps.
        view.moveTo(editor.length());
        input.screen.holdEcho(false);
        input.keyboard.flush();
        breakProgram();
    }
  }
}

}  // namespace

std::optional<ClassifiedKey> classifyKeystroke(Keystroke keystroke) {
  if (keystroke.code == 253) return std::nullopt;
  // A byte of redirected input is a character key, 224 and 240 too; 0 is no character, and no key.
  if (keystroke.redirected) {
    if (keystroke.code == 0) return std::nullopt;
    return ClassifiedKey{ClassifiedKey::Kind::character, keystroke.code};
  }
  if (keystroke.code == 224 || keystroke.code == 240) {
    if (keystroke.scan == 0) return std::nullopt;
    keystroke.code = 0;
  }
  if (keystroke.code != 0) return ClassifiedKey{ClassifiedKey::Kind::character, keystroke.code};
  if (keystroke.scan == 0) return ClassifiedKey{ClassifiedKey::Kind::ctrlBreak, 0};
  if (!extendedCommand(keystroke.scan)) return std::nullopt;
  return ClassifiedKey{ClassifiedKey::Kind::extended, keystroke.scan};
}

EditResult LineEditor::feed(const ClassifiedKey& key) {
  const Command command = commandFor(key);
  if (command == Command::text) {
    group_[groupSize_++] = static_cast<char>(key.code);
    return groupSize_ == kGroupSize ? settle() : EditResult{};
  }

  EditResult result = settle();
  switch (command) {
    case Command::text:
      break;
    case Command::enter:
      insert_ = false;
      result.action = EditAction::enter;
      break;
    case Command::backspace:
      if (position_ > 0) {
        erase(position_ - 1, 1, result);
        --position_;
      } else if (length_ > 0) {
        erase(0, 1, result);
      }
      break;
    case Command::del:
      if (position_ < length_) erase(position_, 1, result);
      break;
    case Command::left:
      insert_ = false;
      if (position_ > 0) --position_;
      break;
    case Command::right:
      insert_ = false;
      if (position_ < length_) {
        ++position_;
      } else {
        place(" ", 1, result);
      }
      break;
    case Command::home:
      insert_ = false;
      position_ = 0;
      break;
    case Command::end:
      insert_ = false;
      position_ = length_;
      break;
    case Command::wordLeft:
      insert_ = false;
      while (position_ > 0 && !isWordCharacter(text_[position_ - 1])) --position_;
      while (position_ > 0 && isWordCharacter(text_[position_ - 1])) --position_;
      break;
    case Command::wordRight:
      insert_ = false;
      while (position_ < length_ && isWordCharacter(text_[position_])) ++position_;
      while (position_ < length_ && !isWordCharacter(text_[position_])) ++position_;
      break;
    case Command::deleteToEnd:
      insert_ = false;
      erase(position_, length_ - position_, result);
      break;
    case Command::eraseLine:
      insert_ = false;
      erase(0, length_, result);
      position_ = 0;
      break;
    case Command::tab: {
      constexpr char kBlanks[] = "        ";
      place(kBlanks, 8 - position_ % 8, result);
      break;
    }
    case Command::toggleInsert:
      insert_ = !insert_;
      break;
    case Command::functionKeyLine:
      result.action = EditAction::toggleFunctionKeyLine;
      break;
    case Command::breakKey:
      insert_ = false;
      result.action = EditAction::breakKey;
      break;
    case Command::ignoreInsertOff:
      insert_ = false;
      break;
    case Command::ignore:
      break;
    case Command::bell:
      ++result.bells;
      break;
  }
  return result;
}

EditResult LineEditor::settle() {
  EditResult result;
  if (groupSize_ > 0) {
    place(group_.data(), groupSize_, result);
    groupSize_ = 0;
  }
  return result;
}

void LineEditor::place(const char* chars, int count, EditResult& result) {
  const int newLength = insert_ ? length_ + count : std::max(length_, position_ + count);
  if (newLength > kMaxLength) {
    ++result.bells;  // the whole group is refused, with one bell
    return;
  }
  noteChange(position_, result);
  if (insert_) {
    std::copy_backward(text_.begin() + position_, text_.begin() + length_, text_.begin() + length_ + count);
  }
  std::copy(chars, chars + count, text_.begin() + position_);
  length_ = newLength;
  position_ += count;
}

void LineEditor::erase(int from, int count, EditResult& result) {
  if (count <= 0) return;
  noteChange(from, result);
  std::copy(text_.begin() + from + count, text_.begin() + length_, text_.begin() + from);
  length_ -= count;
}

void LineEditor::noteChange(int from, EditResult& result) const {
  if (!result.changed) {
    result.changed = true;
    result.changedFrom = from;
    result.oldLength = length_;
  } else {
    result.changedFrom = std::min(result.changedFrom, from);
  }
}

float inputNumber(LineInput& input, std::string_view prompt) {
  TextScreen& screen = input.screen;
  for (;;) {
    // The prompt, then its "? " as a print of its own: near the end of a row each is fitted
    // on its own, so the question mark may start the next row after a prompt that still fitted.
    screen.printText(prompt, false);
    screen.printText("? ", false);

    LineEditor editor;
    editLine(input, editor);
    screen.lineEnd();

    const NumberText number = parseNumberText(editor.text());
    if (number.ok()) return number.value;
    // The messages of the run-time errors of the same names, shown here without ending anything.
    if (number.failure == NumberFailure::overflow) {
      screen.lineEnd();
      screen.printText(errorMessage(error::overflow), false);
    } else if (number.failure == NumberFailure::typeMismatch) {
      screen.lineEnd();
      screen.printText(errorMessage(error::typeMismatch), false);
    }
    screen.lineEnd();
    screen.printText("Redo from start", false);
    screen.lineEnd();
  }
}

KeyText pollKey(KeyboardBuffer& keyboard) {
  for (;;) {
    const std::optional<Keystroke> keystroke = keyboard.pop();
    if (!keystroke) {
      if (keyboard.endOfInput()) endProgram();
      return KeyText{};
    }
    const std::optional<ClassifiedKey> key = classifyKeystroke(*keystroke);
    if (!key || key->kind == ClassifiedKey::Kind::ctrlBreak) continue;
    return key->kind == ClassifiedKey::Kind::character ? KeyText::of(key->code) : KeyText::extended(key->code);
  }
}

}  // namespace tessavox
