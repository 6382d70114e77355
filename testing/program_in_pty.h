#pragma once
// What the end-to-end runs of the whole program share: the texts they wait for, the keys they
// type, and the quickest way to the exit prompt.

#include <string>

#include "testing/pty_session.h"

namespace tessavox::testing {

// The minutes prompt's text as the title screen shows it.
inline constexpr char kMinutesPromptText[] = "INPUT NUMBER OF MINUTES PER FREQUENCY -->";
// The exit prompt's text as row 23 shows it.
inline constexpr char kExitPromptText[] = "PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE";
// F10 as an xterm sends it.
inline constexpr char kF10Key[] = "\x1b[21~";

// From the start to the exit prompt over the title: F10 at the minutes prompt, then Enter. True
// once the prompt shows.
inline bool f10ToTheExitPrompt(PtySession& s) {
  if (!s.waitForText(kMinutesPromptText)) return false;
  s.send(kF10Key);
  s.send("1\r");
  return s.waitForText(kExitPromptText);
}

}  // namespace tessavox::testing
