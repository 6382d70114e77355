// libFuzzer target for the key decoder: any bytes, cut into reads with time passing between them,
// must leave it consistent and never crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "terminal/key_decoder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options, so that every kind of terminal is covered: bit 3 is a
  // Latin-1 terminal, with the C1 controls and a few bytes that stand for no character.
  tessavox::KeyDecoderOptions options;
  options.releasesReported = (data[0] & 1) != 0;
  options.backspaceSendsCtrlH = (data[0] & 2) != 0;
  options.utf8 = (data[0] & 8) == 0;
  for (std::size_t i = 0; i < options.upperHalf.size(); ++i) {
    options.upperHalf[i] = i % 16 == 15 ? 0 : static_cast<char32_t>(0x80 + i);
  }
  bool pressSeen = false;
  tessavox::KeyDecoder decoder(
      [&](const tessavox::KeyEvent& e) {
        check(e.prefix == 0 || e.prefix == 0xE0 || e.prefix == 0xE1);
        check(e.makeCode < 0x80);
        check(!e.released || !e.hasKeystroke);
        pressSeen = pressSeen || !e.released;
      },
      [](const tessavox::TerminalReply& r) { check(r.value >= -1); }, options);

  // Every 0xFE byte in the input ends a read; the byte after it says how much time passes.
  std::size_t start = 1;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] != 0xFE) continue;
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data + start), i - start));
    const std::uint32_t ms = i + 1 < size ? data[i + 1] : 0;
    decoder.elapsed(ms);
    start = i + 1;
  }
  decoder.feed(std::string_view(reinterpret_cast<const char*>(data + start), size - start));
  decoder.elapsed(1000);
  check(!decoder.msUntilTimeout().has_value());

  // Whatever came before, the decoder is back in step for the next key.
  pressSeen = false;
  decoder.feed("\x1b[21~");
  check(pressSeen);
  return 0;
}
