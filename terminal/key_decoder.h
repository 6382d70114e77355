#pragma once
// The terminal byte parser: turns the bytes a terminal sends for keys into PC key events through
// the PC keyboard model; fed bytes and the time that passed, it never reads anything itself.
//
// It reads at once the sequences of the xterm family (CSI 1;m X, CSI n;m ~, SS3 P-S), the Linux
// console (CSI [A-E), rxvt-unicode ($ ^ @ finals), tmux and screen, xterm's modifyOtherKeys
// (CSI 27;m;c ~) and the kitty keyboard protocol (CSI code:alternates;mods:event;text u), whose
// meanings terminal_keys.h holds; text in UTF-8, or in the locale's 8-bit character set, becomes
// code page 437 characters, and the C1 controls of a terminal that sends Alt as the 8th bit are
// Ctrl+Alt+letter. An unknown or over-long sequence is dropped whole. The answers to the queries
// that the Terminal sends at start are reported apart, never as keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "terminal/keystroke.h"
#include "terminal/terminal_keys.h"

namespace tessavox {

// What the decoder must know about the terminal that it cannot see in the bytes.
struct KeyDecoderOptions {
  // The kitty protocol's event types are on: escape sequences come with their real releases, so the
  // decoder makes up no release for them (plain text bytes still get one at once).
  bool releasesReported = false;
  // The terminal's Backspace key sends 0x08 (its erase character is ^H): 0x7f is then
  // Ctrl+Backspace. Otherwise 0x7f is Backspace, and 0x08 Ctrl+H, which is Backspace too.
  bool backspaceSendsCtrlH = false;
  // How long a lone ESC, or the start of a sequence, waits for the rest before it counts as typed.
  std::uint32_t escapeTimeoutMs = 50;
  // The terminal sends UTF-8 (the locale's character set is UTF-8).
  bool utf8 = true;
  // Without UTF-8: the Unicode character of each byte 0x80-0xFF, 0 where the byte stands for none.
  std::array<char32_t, 128> upperHalf{};
};

// What one byte did to the sequence in progress (defined beside the parser).
struct ParseStep;

// The parser. Not thread-safe: one thread feeds it.
class KeyDecoder {
 public:
  // Receives every key event, presses and releases, in the order typed.
  using KeySink = std::function<void(const KeyEvent&)>;
  // Receives the terminal's answers to queries.
  using ReplySink = std::function<void(const TerminalReply&)>;

  explicit KeyDecoder(KeySink keys, ReplySink replies = {}, KeyDecoderOptions options = {});

  // Parses bytes as they arrived; emits the events of every key that is complete.
  void feed(std::string_view bytes);
  // Time passed without bytes: a sequence left unfinished past the timeout is taken as what it is
  // so far (a lone ESC is the Esc key, ESC [ is Alt+[, a truncated sequence is dropped).
  void elapsed(std::uint32_t ms);
  // How long the caller may wait for more bytes before it must call elapsed(); none while
  // nothing is pending.
  std::optional<std::uint32_t> msUntilTimeout() const;

 private:
  // Where the parser stands between two bytes.
  enum class State : std::uint8_t {
    ground,     // between keys
    escape,     // after ESC
    csi,        // inside ESC [ ...
    ss3,        // inside ESC O ...
    linuxKey,   // after ESC [ [ (the Linux console's F1-F5)
    dcsStart,   // after ESC P: a cursor-style answer, or Alt+Shift+P
    dcs,        // inside the body of a DCS answer
    dcsEscape,  // ESC inside a DCS body: the start of its terminator
    utf8,       // inside a multi-byte character
    overlong,   // inside a sequence too long to keep: dropped up to its final byte
  };
  static constexpr std::size_t kMaxSequence = 64;  // bytes of one sequence kept; longer is dropped

  // One small reader per state: what the byte does to the sequence in progress.
  ParseStep read(std::uint8_t b);
  ParseStep readGround(std::uint8_t b);
  ParseStep readEscape(std::uint8_t b);
  ParseStep readCsi(std::uint8_t b);
  ParseStep readSs3(std::uint8_t b);
  ParseStep readLinuxKey(std::uint8_t b) const;
  ParseStep readDcsStart(std::uint8_t b);
  ParseStep readDcs(std::uint8_t b);
  ParseStep readDcsEscape(std::uint8_t b) const;
  ParseStep readUtf8(std::uint8_t b);
  ParseStep readOverlong(std::uint8_t b) const;
  // One parser per sequence family, once it is whole: what it means.
  ParseStep parseCsi(std::uint8_t final) const;
  ParseStep parseSs3(std::uint8_t final) const;
  ParseStep parseDcs() const;
  ParseStep parseText(char32_t c, bool alt) const;
  // Turns that several readers share: a character begins, ESC P was a key, the silence came.
  ParseStep beginUtf8(std::uint8_t lead, bool alt);
  ParseStep abandonDcsStart(bool again) const;
  ParseStep timedOut() const;

  // Reads one byte in the state the parser stands in.
  void byte(std::uint8_t b);
  // Hands on what a finished sequence gave, then reads afresh the bytes that were not its own.
  void finish(const ParseStep& step, std::uint8_t b);
  // Back between keys.
  void toGround();

  KeySink keys_;                                  // where key events go
  ReplySink replies_;                             // where answers go (may be empty)
  KeyDecoderOptions options_;                     // what the bytes do not tell
  State state_ = State::ground;                   // parser state
  bool altPrefix_ = false;                        // an extra ESC came first: the key is Alt+key
  std::array<std::uint8_t, kMaxSequence> seq_{};  // the sequence's bytes after its introducer
  std::size_t seqLength_ = 0;                     // how many of them
  std::size_t swallowed_ = 0;                     // bytes of a DCS body seen, kept or not
  std::uint32_t idleMs_ = 0;                      // time since the last byte, while pending
  char32_t utf8Code_ = 0;                         // the character being assembled
  std::uint8_t utf8Left_ = 0;                     // continuation bytes still expected
  char32_t utf8Min_ = 0;                          // least value for the length (no overlongs)
  bool utf8Alt_ = false;                          // the character came after an ESC
};

}  // namespace tessavox
