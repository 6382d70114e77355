#include "terminal/key_decoder.h"

#include <algorithm>

#include "terminal/terminal_keys.h"

namespace tessavox {

// What one byte did: the sequence goes on, or it is over and gave a key, an answer or nothing.
// Bytes that turn out not to belong to the sequence are read afresh after it.
struct ParseStep {
  // How the sequence stands.
  enum class Kind : std::uint8_t {
    pending,  // it goes on
    key,      // it gave a key
    reply,    // it gave an answer to a query
    nothing,  // it is over and stands for nothing here
  };
  Kind kind = Kind::pending;             // how it stands
  KeyPress key{};                        // for key: the key
  bool sequence = false;                 // for key: a sequence, whose release kitty may report
  TerminalReply reply{};                 // for reply: the answer
  std::array<std::uint8_t, 3> replay{};  // bytes held by the sequence that are read afresh
  std::size_t replayed = 0;              // how many of them
  bool again = false;                    // the byte itself is read afresh, after them
};

namespace {

// ---------------------------------------------------------------------------------------------
// The steps a reader returns.

ParseStep pending() { return {}; }
ParseStep nothing() { return {.kind = ParseStep::Kind::nothing}; }
// The byte is no part of the sequence: the sequence is dropped, and the byte read afresh.
ParseStep interrupted() { return {.kind = ParseStep::Kind::nothing, .again = true}; }
ParseStep keyStep(KeyPress k, bool sequence = false) {
  return {.kind = ParseStep::Kind::key, .key = k, .sequence = sequence};
}
ParseStep replyStep(TerminalReply::Kind kind, int value) {
  return {.kind = ParseStep::Kind::reply, .reply = {kind, value}};
}
ParseStep keyOrNothing(KeyPress k, bool sequence) { return k.kind == KeyKind::none ? nothing() : keyStep(k, sequence); }

constexpr std::uint8_t kEsc = 0x1B;
constexpr bool isControl(std::uint8_t b) { return b < 0x20 || b == 0x7F; }

}  // namespace

KeyDecoder::KeyDecoder(KeySink keys, ReplySink replies, KeyDecoderOptions options)
    : keys_(std::move(keys)), replies_(std::move(replies)), options_(options) {}

void KeyDecoder::feed(std::string_view bytes) {
  for (const char c : bytes) {
    idleMs_ = 0;
    byte(static_cast<std::uint8_t>(c));
  }
}

void KeyDecoder::elapsed(std::uint32_t ms) {
  if (state_ == State::ground) return;
  idleMs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{idleMs_} + ms, options_.escapeTimeoutMs));
  // Bytes given back by a resolved sequence arrived just as long ago, so they time out as well.
  while (state_ != State::ground && idleMs_ >= options_.escapeTimeoutMs) {
    const ParseStep step = timedOut();
    toGround();
    finish(step, 0);
    if (state_ != State::ground) idleMs_ = options_.escapeTimeoutMs;
  }
}

std::optional<std::uint32_t> KeyDecoder::msUntilTimeout() const {
  if (state_ == State::ground) return std::nullopt;
  return options_.escapeTimeoutMs - std::min(idleMs_, options_.escapeTimeoutMs);
}

void KeyDecoder::byte(std::uint8_t b) {
  const ParseStep step = read(b);
  if (step.kind == ParseStep::Kind::pending) return;
  toGround();
  finish(step, b);
}

ParseStep KeyDecoder::read(std::uint8_t b) {
  switch (state_) {
    case State::ground:
      return readGround(b);
    case State::escape:
      return readEscape(b);
    case State::csi:
      return readCsi(b);
    case State::ss3:
      return readSs3(b);
    case State::linuxKey:
      return readLinuxKey(b);
    case State::dcsStart:
      return readDcsStart(b);
    case State::dcs:
      return readDcs(b);
    case State::dcsEscape:
      return readDcsEscape(b);
    case State::utf8:
      return readUtf8(b);
    case State::overlong:
      return readOverlong(b);
  }
  return nothing();
}

void KeyDecoder::finish(const ParseStep& step, std::uint8_t b) {
  if (step.kind == ParseStep::Kind::key && keys_) {
    // A terminal that reports no releases gets one made up at once; so does plain text always.
    if (std::optional<KeyEvent> event = pcEvent(step.key)) {
      if (step.key.action != KeyAction::release) keys_(*event);
      if (step.key.action == KeyAction::release || !step.sequence || !options_.releasesReported) {
        event->released = true;
        event->hasKeystroke = false;
        event->keystroke = Keystroke{};
        keys_(*event);
      }
    }
  }
  if (step.kind == ParseStep::Kind::reply && replies_) replies_(step.reply);
  // ESC restarts a sequence and anything else is read as the start of what follows: in the
  // ground state both come to the same.
  for (std::size_t i = 0; i < step.replayed; ++i) byte(step.replay[i]);
  if (step.again) byte(b);
}

void KeyDecoder::toGround() {
  state_ = State::ground;
  altPrefix_ = false;
  seqLength_ = 0;
  swallowed_ = 0;
  idleMs_ = 0;
}

ParseStep KeyDecoder::readGround(std::uint8_t b) {
  if (b == kEsc) {
    state_ = State::escape;
    return pending();
  }
  if (isControl(b)) return keyStep(controlKey(b, options_.backspaceSendsCtrlH));
  if (b < 0x80) return keyStep(characterKey(b));
  if (!options_.utf8) return parseText(options_.upperHalf[b - 0x80], false);
  return beginUtf8(b, false);
}

ParseStep KeyDecoder::readEscape(std::uint8_t b) {
  switch (b) {
    case '[':
      state_ = State::csi;
      return pending();
    case 'O':
      state_ = State::ss3;
      return pending();
    case 'P':
      state_ = State::dcsStart;
      return pending();
    case kEsc:
      if (altPrefix_) {
        // Three escapes: the first two were Alt+Esc, the third starts afresh.
        ParseStep step = keyStep(withAlt(namedKey(NamedKey::esc)));
        step.again = true;
        return step;
      }
      altPrefix_ = true;
      return pending();
    default:
      break;
  }
  if (isControl(b)) return keyStep(withAlt(controlKey(b, options_.backspaceSendsCtrlH)));
  if (b < 0x80) return keyStep(withAlt(characterKey(b)));
  if (!options_.utf8) return parseText(options_.upperHalf[b - 0x80], true);
  return beginUtf8(b, true);
}

ParseStep KeyDecoder::readCsi(std::uint8_t b) {
  if (seqLength_ == 0 && b == '[') {
    state_ = State::linuxKey;
    return pending();
  }
  // rxvt's $ ends a key's sequence; after a private marker it is an answer's intermediate.
  const bool marked = seqLength_ > 0 && seq_[0] >= '<' && seq_[0] <= '?';
  if ((b == '$' && !marked) || (b >= 0x40 && b <= 0x7E)) return parseCsi(b);
  // Parameters, and intermediates, which belong to no key sequence: kept so that the parser
  // refuses the sequence.
  if (b < 0x20 || b > 0x3F) return interrupted();
  if (seqLength_ == kMaxSequence) {
    state_ = State::overlong;
  } else {
    seq_[seqLength_++] = b;
  }
  return pending();
}

ParseStep KeyDecoder::readSs3(std::uint8_t b) {
  if (b >= 0x40 && b <= 0x7E) return parseSs3(b);
  if ((b < '0' || b > '9') && b != ';') return interrupted();
  if (seqLength_ == kMaxSequence) {
    state_ = State::overlong;
  } else {
    seq_[seqLength_++] = b;
  }
  return pending();
}

ParseStep KeyDecoder::readLinuxKey(std::uint8_t b) const {
  if (b >= 'A' && b <= 'E') {
    KeyPress k = namedKey(static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + (b - 'A')));
    k.alt = altPrefix_;
    return keyStep(k);
  }
  return b < 0x20 || b >= 0x7F ? interrupted() : nothing();
}

ParseStep KeyDecoder::readDcsStart(std::uint8_t b) {
  // Only the answer to the cursor-style query is expected: DCS 1 $ r ... ST or DCS 0 $ r ST.
  const bool fits =
      (seqLength_ == 0 && (b == '0' || b == '1')) || (seqLength_ == 1 && b == '$') || (seqLength_ == 2 && b == 'r');
  if (!fits) return abandonDcsStart(true);
  seq_[seqLength_++] = b;
  if (seqLength_ == 3) {
    state_ = State::dcs;
    swallowed_ = 0;
  }
  return pending();
}

ParseStep KeyDecoder::readDcs(std::uint8_t b) {
  // A body too long to keep is still swallowed up to its terminator, and then dropped.
  if (b == kEsc) {
    state_ = State::dcsEscape;
  } else if (++swallowed_ <= kMaxSequence - 3) {
    seq_[seqLength_++] = b;
  }
  return pending();
}

ParseStep KeyDecoder::readDcsEscape(std::uint8_t b) const {
  if (b == '\\') return parseDcs();
  // Not the terminator: the answer is dropped, and the ESC starts what follows.
  ParseStep step = interrupted();
  step.replay[0] = kEsc;
  step.replayed = 1;
  return step;
}

ParseStep KeyDecoder::readUtf8(std::uint8_t b) {
  if ((b & 0xC0) != 0x80) return interrupted();
  utf8Code_ = (utf8Code_ << 6) | (b & 0x3F);
  if (--utf8Left_ > 0) return pending();
  const char32_t c = utf8Code_;
  const bool valid = c >= utf8Min_ && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
  return valid ? parseText(c, utf8Alt_) : nothing();
}

ParseStep KeyDecoder::readOverlong(std::uint8_t b) const {
  if (b >= 0x40 && b <= 0x7E) return nothing();
  return b < 0x20 || b > 0x7E ? interrupted() : pending();
}

ParseStep KeyDecoder::beginUtf8(std::uint8_t lead, bool alt) {
  // Other bytes of 0x80 and above start no valid character: dropped.
  if (lead < 0xC2 || lead > 0xF4) return nothing();
  state_ = State::utf8;
  utf8Alt_ = alt;
  utf8Left_ = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  utf8Min_ = lead >= 0xF0 ? 0x10000 : lead >= 0xE0 ? 0x800 : 0x80;
  utf8Code_ = lead & (lead >= 0xF0 ? 0x07 : lead >= 0xE0 ? 0x0F : 0x1F);
  return pending();
}

ParseStep KeyDecoder::parseText(char32_t c, bool alt) const {
  if (c == 0) return nothing();  // a byte that the character set leaves out
  // Nobody types a C1 control: it is a C0 control byte with the 8th bit that a terminal sends for
  // Alt (xterm's default), so U+0090 is Ctrl+Alt+P.
  if (c >= 0x80 && c <= 0x9F) {
    const auto control = static_cast<std::uint8_t>(c - 0x80);
    return keyStep(withAlt(controlKey(control, options_.backspaceSendsCtrlH)));
  }
  KeyPress k = textKey(c);
  k.alt = alt;
  return keyStep(k);
}

ParseStep KeyDecoder::parseCsi(std::uint8_t final) const {
  CsiMeaning meaning = csiMeaning({seq_.data(), seqLength_}, final);
  if (meaning.reply) return {.kind = ParseStep::Kind::reply, .reply = *meaning.reply};
  meaning.key.alt = meaning.key.alt || altPrefix_;
  return keyOrNothing(meaning.key, true);
}

ParseStep KeyDecoder::parseSs3(std::uint8_t final) const {
  KeyPress k = ss3Key({seq_.data(), seqLength_}, final);
  k.alt = k.alt || altPrefix_;
  return keyOrNothing(k, true);
}

ParseStep KeyDecoder::parseDcs() const {
  // seq_ holds "1$r" or "0$r" and then the body, e.g. "2 q"; a body too long to keep is dropped.
  const std::size_t length = seqLength_ - 3;
  if (swallowed_ > length) return nothing();
  if (seq_[0] != '1') return replyStep(TerminalReply::Kind::cursorStyle, -1);
  const std::uint8_t* body = seq_.data() + 3;
  if (length < 2 || body[length - 2] != ' ' || body[length - 1] != 'q') return nothing();
  int style = 0;
  for (std::size_t i = 0; i + 2 < length; ++i) {
    if (body[i] < '0' || body[i] > '9') return nothing();
    style = std::min(style * 10 + (body[i] - '0'), 9999);
  }
  return replyStep(TerminalReply::Kind::cursorStyle, style);
}

ParseStep KeyDecoder::abandonDcsStart(bool again) const {
  // Not an answer of the terminal after all: ESC P was Alt+Shift+P, and what followed is typed.
  ParseStep step = keyStep(withAlt(characterKey('P')));
  step.replayed = std::min(seqLength_, step.replay.size());
  std::copy_n(seq_.begin(), step.replayed, step.replay.begin());
  step.again = again;
  return step;
}

ParseStep KeyDecoder::timedOut() const {
  switch (state_) {
    case State::escape: {
      KeyPress k = namedKey(NamedKey::esc);
      k.alt = altPrefix_;
      return keyStep(k);
    }
    case State::csi:
    case State::ss3:
      // ESC [ or ESC O and then silence: Alt with that character, not the start of a sequence.
      if (seqLength_ == 0) return keyStep(withAlt(characterKey(state_ == State::csi ? '[' : 'O')));
      return nothing();
    case State::dcsStart:
      return abandonDcsStart(false);
    default:
      // A truncated sequence or character: dropped.
      return nothing();
  }
}

}  // namespace tessavox
