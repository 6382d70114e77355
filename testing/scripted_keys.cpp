/*
 * Keeps the script as a queue of bursts and types one of them into the keyboard buffer at each
 * block. The chainable calls only append; next_ marks how far block has come. Past the last burst,
 * a wait marks the end of input or throws ScriptExhausted.
 */
#include "testing/scripted_keys.h"

namespace tessavox {

ScriptedKeys& ScriptedKeys::burst(std::vector<Keystroke> keys) {
  bursts_.push_back(std::move(keys));
  return *this;
}

ScriptedKeys& ScriptedKeys::oneByOne(const std::vector<Keystroke>& keys) {
  for (const Keystroke& k : keys) bursts_.push_back({k});
  return *this;
}

ScriptedKeys& ScriptedKeys::typeSlowly(std::string_view text) { return oneByOne(charactersOf(text)); }

ScriptedKeys& ScriptedKeys::thenEndOfInput() {
  endInputWhenDone_ = true;
  return *this;
}

void ScriptedKeys::block(std::uint32_t) {
  ++blocks_;
  if (onBlock) onBlock();
  // Tested after onBlock, so a burst the callback adds is still typed at this very wait.
  if (next_ == bursts_.size()) {
    if (!endInputWhenDone_) throw ScriptExhausted{};
    keyboard_.markEndOfInput();
    return;
  }
  for (const Keystroke& k : bursts_[next_]) keyboard_.push(k);
  ++next_;
}

std::vector<Keystroke> charactersOf(std::string_view text) {
  std::vector<Keystroke> keys;
  for (const char c : text) keys.push_back(Keystroke{static_cast<std::uint8_t>(c), 0});
  return keys;
}

}  // namespace tessavox
