#include "testing/vterm_screen.h"

#include <vterm.h>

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
  bool cursorBlink = true;        // blinks
  int bells = 0;                  // bells rung
  std::string answers;            // what the emulator sends back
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
    case VTERM_PROP_CURSORVISIBLE: impl->cursorVisible = value->boolean != 0; break;
    case VTERM_PROP_CURSORBLINK: impl->cursorBlink = value->boolean != 0; break;
    case VTERM_PROP_CURSORSHAPE:
      impl->cursorShape = VtermScreen::Shape::block;
      if (value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE) {
        impl->cursorShape = VtermScreen::Shape::underline;
      }
      if (value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT) {
        impl->cursorShape = VtermScreen::Shape::bar;
      }
      break;
    default: break;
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
  return "rgb" + std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," +
         std::to_string(c.rgb.blue);
}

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

VtermScreen::VtermScreen(int rows, int columns) : impl_(std::make_unique<Impl>()) {
  impl_->rows = rows;
  impl_->columns = columns;
  impl_->vt = vterm_new(rows, columns);
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(impl_->vt, onOutput, impl_.get());
  impl_->screen = vterm_obtain_screen(impl_->vt);
  vterm_screen_set_callbacks(impl_->screen, &kCallbacks, impl_.get());
  vterm_screen_reset(impl_->screen, 1);
}

VtermScreen::~VtermScreen() { vterm_free(impl_->vt); }

void VtermScreen::write(std::string_view bytes) {
  vterm_input_write(impl_->vt, bytes.data(), bytes.size());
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
int VtermScreen::rows() const { return impl_->rows; }
int VtermScreen::columns() const { return impl_->columns; }

}  // namespace tessavox::testing
