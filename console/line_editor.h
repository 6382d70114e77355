#pragma once
// Number entry: the prompt, the line editor, the conversion with "Redo from start"; and key polling.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "console/keyboard_buffer.h"
#include "console/text_screen.h"
#include "runtime/wait.h"

namespace tessavox {

// What number entry works with.
struct LineInput {
  TextScreen& screen;          // where the prompt and the line are shown
  KeyboardBuffer& keyboard;    // the keystrokes
  Waits& waits;                // the wait for a key
  std::function<void()> bell;  // the console bell (waits until the tones have played)
};

// A keystroke sorted into its class, as number entry and pollKey take it, once what is never
// delivered is dropped.
struct ClassifiedKey {
  // The classes of keystroke that reach the editor.
  enum class Kind : std::uint8_t { character, extended, ctrlBreak };
  Kind kind = Kind::character;  // which class
  std::uint8_t code = 0;        // the character code, or the scan code of an extended key
  friend bool operator==(const ClassifiedKey&, const ClassifiedKey&) = default;
};

// Sorts a keystroke into its class. Nothing for the code 253, for a marked key (224 or 240) without
// a scan code and for an extended key that is not recognised; a marked key with a scan code is the
// extended key with that scan code. A byte of redirected input is a character, but for 0: nothing.
std::optional<ClassifiedKey> classifyKeystroke(Keystroke keystroke);

// What the screen has to do besides redrawing, after the editor took a key.
enum class EditAction : std::uint8_t {
  none,                   // nothing more
  toggleFunctionKeyLine,  // Ctrl+T: show or erase the function-key line
  enter,                  // the entry ends with the text as it stands
  breakKey,               // Ctrl+C or Ctrl+Break: the program ends as a break
};

// What one step of the editor asks of the display.
struct EditResult {
  int bells = 0;                         // console bells: a refused group, a key without use
  bool changed = false;                  // whether the text changed
  int changedFrom = 0;                   // when changed: the first position that may differ
  int oldLength = 0;                     // when changed: the length before; what it lost is blanked
  EditAction action = EditAction::none;  // what else the key asks for
};

// The entry line as a state machine without I/O: fed keys, it keeps the text, the editing position,
// the insert mode and the typeahead group, and says what changed.
class LineEditor {
 public:
  static constexpr int kMaxLength = 255;  // characters a line can hold
  static constexpr int kGroupSize = 16;   // typed-ahead characters placed in one step

  // Takes one key. A text character joins the typeahead group (placed once the group is full);
  // any other key places the group first and then acts.
  EditResult feed(const ClassifiedKey& key);
  // Places the typeahead group; called when no further key waits.
  EditResult settle();

  // The characters of the line.
  std::string_view text() const { return {text_.data(), static_cast<std::size_t>(length_)}; }
  // Number of characters in the line.
  int length() const { return length_; }
  // The editing position, 0 to length.
  int position() const { return position_; }
  // Whether typed characters are inserted rather than written over the line.
  bool insertMode() const { return insert_; }
  // Characters collected in the typeahead group and not yet placed.
  int groupSize() const { return groupSize_; }

 private:
  void place(const char* chars, int count, EditResult& result);
  void erase(int from, int count, EditResult& result);
  void noteChange(int from, EditResult& result) const;

  std::array<char, kMaxLength> text_{};   // the line
  int length_ = 0;                        // characters in text_
  int position_ = 0;                      // the editing position
  bool insert_ = false;                   // insert mode, off at the start of every entry
  std::array<char, kGroupSize> group_{};  // the typeahead group
  int groupSize_ = 0;                     // characters in group_
};

// Writes the prompt, "? ", edits a line until Enter and returns it as a single; asks again with
// "Redo from start" until the line is one number. Ctrl+C / Ctrl+Break end the program as a break,
// with the cursor at the end of the line and the keys typed ahead discarded; the end of redirected
// input is "Input past end of file".
float inputNumber(LineInput& input, std::string_view prompt);

// The next key as a key text, or the empty text; never waits, shows nothing. At the end of
// redirected input the program ends as at endProgram.
KeyText pollKey(KeyboardBuffer& keyboard);

}  // namespace tessavox
