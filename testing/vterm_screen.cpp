#include "testing/vterm_screen.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace tessavox::testing {

struct VtermScreen::Impl {
  VTerm* vt = nullptr;            // the emulator
  VTermScreen* screen = nullptr;  // its screen layer
  int rows = 0;                   // window height
  int columns = 0;                // window width
  int cursorRow = 1;              // from 1
  int cursorColumn = 1;           // from 1
  bool cursorVisible = true;      // shown
  Shape cursorShape = Shape::block;
  bool cursorBlink = true;                  // blinks
  int bells = 0;                            // bells rung
  std::string answers;                      // what the emulator sends back
  bool keyboardProtocol = false;            // the kitty keyboard protocol is emulated
  std::vector<int> keyboardStack;           // its pushed flags; the last is in force
  int keyboardHighest = 0;                  // the deepest the stack has been
  std::vector<std::string> unrecognised;    // what libvterm did not understand
  std::pair<int, int> resizeRequest{0, 0};  // the last size asked for, not yet taken
  std::string title;                        // the window's title
  std::vector<std::string> titleStack;      // titles pushed (XTWINOPS 22), the last on top
  std::vector<std::string> titles;          // every title the window showed, in order

  // A scanner of CSI sequences beside libvterm's parser, for what that parser drops without
  // telling its fallbacks (every leader but ? and >, and so the keyboard protocol's pop), and for
  // the keyboard protocol's sequences.
  enum class Scan { ground, escape, csi };
  Scan scan = Scan::ground;  // where the scanner stands
  std::string csi;           // the parameter and intermediate bytes of the CSI so far

  // Takes one byte; true when it ended a sequence with one of those leaders.
  bool scanByte(unsigned char b);
  // Acts on that sequence, once libvterm has taken every byte up to it.
  void actOnScanned();
};

namespace {

int onMoveCursor(VTermPos pos, VTermPos, int, void* user) {
  auto* impl = static_cast<VtermScreen::Impl*>(user);
  impl->cursorRow = pos.row + 1;
  impl->cursorColumn = pos.col + 1;
  return 1;
}

int onTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* impl = static_cast<VtermScreen::Impl*>(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      impl->cursorVisible = value->boolean != 0;
      break;
    case VTERM_PROP_CURSORBLINK:
      impl->cursorBlink = value->boolean != 0;
      break;
    case VTERM_PROP_CURSORSHAPE:
      impl->cursorShape = VtermScreen::Shape::block;
      if (value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE) {
        impl->cursorShape = VtermScreen::Shape::underline;
      }
      if (value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT) {
        impl->cursorShape = VtermScreen::Shape::bar;
      }
      break;
    case VTERM_PROP_TITLE:
      impl->title = value->string != nullptr ? value->string : "";
      impl->titles.push_back(impl->title);
      break;
    default:
      break;
  }
  return 1;
}

int onBell(void* user) {
  ++static_cast<VtermScreen::Impl*>(user)->bells;
  return 1;
}

void onOutput(const char* bytes, size_t length, void* user) {
  static_cast<VtermScreen::Impl*>(user)->answers.append(bytes, length);
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string describe(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) return "idx" + std::to_string(c.indexed.idx);
  return "rgb" + std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," + std::to_string(c.rgb.blue);
}

// The kitty keyboard protocol's sequences, CSI ? u (query), CSI > f u (push), CSI < n u (pop),
// given by their leader and first number (-1: none).
void keyboardProtocolSequence(VtermScreen::Impl& impl, char leader, long first) {
  switch (leader) {
    case '?': {
      const int flags = impl.keyboardStack.empty() ? 0 : impl.keyboardStack.back();
      impl.answers += "\x1b[?" + std::to_string(flags) + "u";
      break;
    }
    case '>':
      impl.keyboardStack.push_back(first < 0 ? 0 : static_cast<int>(first));
      impl.keyboardHighest = std::max(impl.keyboardHighest, static_cast<int>(impl.keyboardStack.size()));
      break;
    case '<':
      for (long n = first < 0 ? 1 : first; n > 0 && !impl.keyboardStack.empty(); --n) {
        impl.keyboardStack.pop_back();
      }
      break;
    default:
      break;
  }
}

int onUnrecognisedControl(unsigned char control, void* user) {
  char text[16];
  std::snprintf(text, sizeof text, "C0 0x%02x", control);
  static_cast<VtermScreen::Impl*>(user)->unrecognised.emplace_back(text);
  return 1;
}

int onUnrecognisedCsi(const char* leader, const long args[], int argcount, const char* intermed, char command,
                      void* user) {
  auto& impl = *static_cast<VtermScreen::Impl*>(user);
  // The keyboard protocol's sequences are the scanner's (see VtermScreen::write).
  if (impl.keyboardProtocol && command == 'u' && leader != nullptr) return 1;
  // XTWINOPS 22 and 23, as xterm keeps them: the title pushed on its stack, and popped back.
  if (command == 't' && leader == nullptr && intermed == nullptr && argcount >= 1 &&
      (CSI_ARG(args[0]) == 22 || CSI_ARG(args[0]) == 23)) {
    if (CSI_ARG(args[0]) == 22) {
      impl.titleStack.push_back(impl.title);
    } else if (!impl.titleStack.empty()) {
      impl.title = impl.titleStack.back();
      impl.titleStack.pop_back();
      impl.titles.push_back(impl.title);
    }
    return 1;
  }
  if (command == 't' && leader == nullptr && intermed == nullptr && argcount >= 1 && CSI_ARG(args[0]) == 8) {
    const auto size = [&](int i, int own) {
      return i < argcount && !CSI_ARG_IS_MISSING(args[i]) && CSI_ARG(args[i]) > 0 ? static_cast<int>(CSI_ARG(args[i]))
                                                                                  : own;
    };
    impl.resizeRequest = {size(1, impl.rows), size(2, impl.columns)};
  }
  std::string text = "CSI ";
  if (leader != nullptr) text += leader;
  for (int i = 0; i < argcount; ++i) {
    if (!CSI_ARG_IS_MISSING(args[i])) text += std::to_string(CSI_ARG(args[i]));
    if (i + 1 < argcount) text += CSI_ARG_HAS_MORE(args[i]) ? ':' : ';';
  }
  if (intermed != nullptr) text += intermed;
  text += command;
  impl.unrecognised.push_back(std::move(text));
  return 1;
}

int onUnrecognisedOsc(const char* command, size_t length, void* user) {
  static_cast<VtermScreen::Impl*>(user)->unrecognised.push_back("OSC " + std::string(command, length));
  return 1;
}

int onUnrecognisedDcs(const char* command, size_t length, void* user) {
  static_cast<VtermScreen::Impl*>(user)->unrecognised.push_back("DCS " + std::string(command, length));
  return 1;
}

const VTermParserCallbacks kFallbacks = {
    nullptr,                // text
    onUnrecognisedControl,  // control
    nullptr,                // escape
    onUnrecognisedCsi,      // csi
    onUnrecognisedOsc,      // osc
    onUnrecognisedDcs,      // dcs
    nullptr,                // resize
};

const VTermScreenCallbacks kCallbacks = {
    nullptr,       // damage
    nullptr,       // moverect
    onMoveCursor,  // movecursor
    onTermProp,    // settermprop
    onBell,        // bell
    nullptr,       // resize
    nullptr,       // sb_pushline
    nullptr,       // sb_popline
};

}  // namespace

bool VtermScreen::Impl::scanByte(unsigned char b) {
  if (b == 0x1b) {
    scan = Scan::escape;
    return false;
  }
  switch (scan) {
    case Scan::ground:
      return false;
    case Scan::escape:
      scan = b == '[' ? Scan::csi : Scan::ground;
      csi.clear();
      return false;
    case Scan::csi:
      if (b < 0x20) return false;  // a control inside a sequence acts, and the sequence goes on
      if (b < 0x40) {
        if (csi.size() < 64) csi += static_cast<char>(b);
        return false;
      }
      scan = Scan::ground;
      if (b > 0x7e || csi.empty()) return false;
      if (csi[0] != '<' && csi[0] != '=' && csi[0] != '>' && !(csi[0] == '?' && b == 'u')) return false;
      csi += static_cast<char>(b);
      return true;
  }
  return false;
}

void VtermScreen::Impl::actOnScanned() {
  const char leader = csi[0];
  const char final = csi.back();
  const std::string_view number = std::string_view(csi).substr(1, csi.size() - 2);
  if (keyboardProtocol && final == 'u' && leader != '=' &&
      number.find_first_not_of("0123456789") == std::string_view::npos) {
    keyboardProtocolSequence(*this, leader, number.empty() ? -1 : std::stol(std::string(number)));
    return;
  }
  // libvterm's parser tells its fallbacks of the ? and > leaders itself.
  if (leader != '>' && leader != '?') unrecognised.push_back("CSI " + csi);
}

VtermScreen::VtermScreen(int rows, int columns) : impl_(std::make_unique<Impl>()) {
  impl_->rows = rows;
  impl_->columns = columns;
  impl_->vt = vterm_new(rows, columns);
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(impl_->vt, onOutput, impl_.get());
  impl_->screen = vterm_obtain_screen(impl_->vt);
  vterm_screen_set_callbacks(impl_->screen, &kCallbacks, impl_.get());
  vterm_screen_set_unrecognised_fallbacks(impl_->screen, &kFallbacks, impl_.get());
  vterm_screen_reset(impl_->screen, 1);
}

VtermScreen::~VtermScreen() { vterm_free(impl_->vt); }

void VtermScreen::write(std::string_view bytes) {
  // libvterm takes the bytes up to the end of each sequence that the scanner found before it is
  // acted on, so that answers go back in the order of the questions.
  std::size_t fed = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!impl_->scanByte(static_cast<unsigned char>(bytes[i]))) continue;
    vterm_input_write(impl_->vt, bytes.data() + fed, i + 1 - fed);
    fed = i + 1;
    impl_->actOnScanned();
  }
  vterm_input_write(impl_->vt, bytes.data() + fed, bytes.size() - fed);
  vterm_screen_flush_damage(impl_->screen);
}

std::string VtermScreen::takeAnswers() {
  std::string out;
  out.swap(impl_->answers);
  return out;
}

void VtermScreen::resize(int rows, int columns) {
  impl_->rows = rows;
  impl_->columns = columns;
  vterm_set_size(impl_->vt, rows, columns);
}

void VtermScreen::emulateKeyboardProtocol(bool on) { impl_->keyboardProtocol = on; }

std::string VtermScreen::rowText(int row) const {
  std::string out;
  std::size_t kept = 0;
  for (int column = 0; column < impl_->columns; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, column}, &cell);
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      appendUtf8(out, cell.chars[i]);
    }
    if (cell.chars[0] != ' ') kept = out.size();
  }
  out.resize(kept);
  return out;
}

std::string VtermScreen::text() const {
  std::string out;
  for (int row = 1; row <= impl_->rows; ++row) {
    out += rowText(row);
    out += '\n';
  }
  return out;
}

std::string VtermScreen::colours(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, column - 1}, &cell);
  return describe(cell.fg, true) + "/" + describe(cell.bg, false);
}

int VtermScreen::cursorRow() const { return impl_->cursorRow; }
int VtermScreen::cursorColumn() const { return impl_->cursorColumn; }
bool VtermScreen::cursorVisible() const { return impl_->cursorVisible; }
VtermScreen::Shape VtermScreen::cursorShape() const { return impl_->cursorShape; }
bool VtermScreen::cursorBlinks() const { return impl_->cursorBlink; }
int VtermScreen::bells() const { return impl_->bells; }
int VtermScreen::keyboardFlags() const { return impl_->keyboardStack.empty() ? 0 : impl_->keyboardStack.back(); }
int VtermScreen::keyboardStackDepth() const { return static_cast<int>(impl_->keyboardStack.size()); }
int VtermScreen::keyboardStackHighest() const { return impl_->keyboardHighest; }
const std::vector<std::string>& VtermScreen::unrecognised() const { return impl_->unrecognised; }
std::pair<int, int> VtermScreen::takeResizeRequest() {
  return std::exchange(impl_->resizeRequest, std::pair<int, int>{0, 0});
}
void VtermScreen::setTitle(std::string title) { impl_->title = std::move(title); }
const std::string& VtermScreen::title() const { return impl_->title; }
const std::vector<std::string>& VtermScreen::titles() const { return impl_->titles; }
int VtermScreen::titleStackDepth() const { return static_cast<int>(impl_->titleStack.size()); }
int VtermScreen::rows() const { return impl_->rows; }
int VtermScreen::columns() const { return impl_->columns; }

}  // namespace tessavox::testing
