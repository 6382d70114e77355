#include "terminal/terminal_input.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

#include "runtime/os.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

constexpr std::size_t kReadSize = 4096;

enum class Wait { data, stop, failed };

// Waits for `fd` to be readable or the stop descriptor to be poked; `timeoutMs` -1 waits for ever.
Wait waitForInput(int fd, int stopFd, int timeoutMs, bool& timedOut) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(p, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::failed;
    }
    timedOut = ready == 0;
    if ((p[1].revents & POLLIN) != 0) return Wait::stop;
    if (ready == 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Wait::data;
    if ((p[0].revents & POLLNVAL) != 0) return Wait::failed;
  }
}

}  // namespace

TerminalInput::TerminalInput() : stopFd_(openWakeFd()) {
  if (stopFd_ < 0) fatalError(error::outOfMemory);
}

TerminalInput::~TerminalInput() {
  stop();
  closeFd(stopFd_);
}

void TerminalInput::startTerminal(int fd, KeyDecoderOptions options, std::string early, InputSink& sink) {
  if (terminal_.joinable()) return;
  terminal_ = std::thread(&TerminalInput::readTerminal, this, fd, options, std::move(early), std::ref(sink));
}

void TerminalInput::startStandardInput(int fd, InputSink& sink) {
  if (standardInput_.joinable()) return;
  standardInput_ = std::thread(&TerminalInput::readStandardInput, this, fd, std::ref(sink));
}

void TerminalInput::stopTerminal() {
  // Never read: the descriptor stays readable, and both readers see it at their next poll.
  pokeWakeFd(stopFd_);
  if (terminal_.joinable()) terminal_.join();
}

void TerminalInput::stop() {
  stopTerminal();
  if (standardInput_.joinable()) standardInput_.join();
}

void TerminalInput::readTerminal(int fd, KeyDecoderOptions options, std::string early, InputSink& sink) {
  // Never a blocking read (the Terminal made the descriptor non-blocking): the poll's promise can
  // be broken before the read (the terminal given back to line mode at the end throws typed-ahead
  // keys away), and a blocking read would then wait for a whole line, holding up stop(). EAGAIN
  // goes back to the poll.
  KeyDecoder decoder([&sink](const KeyEvent& event) { sink.terminalKey(event); }, {}, options);
  decoder.feed(early);
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  char buffer[kReadSize];
  for (;;) {
    const auto pending = decoder.msUntilTimeout();
    bool timedOut = false;
    const int timeoutMs = pending ? static_cast<int>(*pending) : -1;
    const Wait wait = waitForInput(fd, stopFd_, timeoutMs, timedOut);
    if (wait != Wait::data) return;
    // Time passes for a sequence left unfinished before the bytes after the pause are read.
    const auto now = Clock::now();
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
    last += passed;
    decoder.elapsed(static_cast<std::uint32_t>(std::min<long long>(passed.count(), 1 << 30)));
    if (timedOut) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      // Only the terminal's silence counts towards the timeout, not the time the sinks took
      // (waiting for room in a full keyboard buffer): the rest of a sequence cut at the end of
      // this read may be waiting to be read already.
      last = Clock::now();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal hung up; what it means for the program is the signal thread's to say.
      return;
    }
  }
}

void TerminalInput::readStandardInput(int fd, InputSink& sink) {
  char buffer[kReadSize];
  bool afterCarriageReturn = false;
  for (;;) {
    bool timedOut = false;
    const Wait wait = waitForInput(fd, stopFd_, -1, timedOut);
    if (wait == Wait::stop) return;
    const ssize_t n = wait == Wait::data ? ::read(fd, buffer, sizeof buffer) : 0;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      sink.redirectedInputEnded();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const auto b = static_cast<std::uint8_t>(buffer[i]);
      if (b == '\n') {
        // CR LF is one line end; a Line Feed on its own is how a Linux file ends a line.
        if (!afterCarriageReturn) sink.redirectedByte('\r');
        afterCarriageReturn = false;
        continue;
      }
      afterCarriageReturn = b == '\r';
      sink.redirectedByte(b);
    }
  }
}

}  // namespace tessavox
