#pragma once
// A waiting policy for tests: each time the program would block, the next scripted keys are typed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "console/keyboard_buffer.h"
#include "runtime/wait.h"

namespace tessavox {

// Thrown by ScriptedKeys when the program waits for a key and the script has none left (unless
// the script ends the input).
struct ScriptExhausted {};

// Waits that type a scripted burst of keystrokes into the buffer at every block.
class ScriptedKeys final : public Waits {
 public:
  explicit ScriptedKeys(KeyboardBuffer& keyboard) : keyboard_(keyboard) {}

  // Adds a burst: keystrokes that arrive together, at one wait.
  ScriptedKeys& burst(std::vector<Keystroke> keys);
  // Adds one burst per keystroke: keys that arrive one at a time, each at its own wait.
  ScriptedKeys& oneByOne(const std::vector<Keystroke>& keys);
  // Adds the characters of a text, one burst per character.
  ScriptedKeys& typeSlowly(std::string_view text);
  // Once the script is used up, the input ends (as a redirected input's end does) instead of the
  // wait throwing ScriptExhausted.
  ScriptedKeys& thenEndOfInput();

  // Called at every block before the next burst is typed (a test looks at the screen there).
  std::function<void()> onBlock;

  // Times the program blocked.
  std::size_t blocks() const { return blocks_; }
  // Times serviceKeyboard was called.
  std::size_t services() const { return services_; }

  std::uint32_t current() const override { return static_cast<std::uint32_t>(blocks_); }
  void serviceKeyboard() override { ++services_; }
  void block(std::uint32_t seen) override;

 private:
  KeyboardBuffer& keyboard_;
  std::vector<std::vector<Keystroke>> bursts_;  // what is typed at each wait, in order
  std::size_t next_ = 0;                        // the next burst to type
  bool endInputWhenDone_ = false;               // the script's end is the input's end
  std::size_t blocks_ = 0;                      // blocks so far
  std::size_t services_ = 0;                    // serviceKeyboard calls so far
};

// The keystrokes of a text's characters.
std::vector<Keystroke> charactersOf(std::string_view text);

}  // namespace tessavox
