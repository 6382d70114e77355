#pragma once
// An X server of a test's own (Xvfb on a display number nobody else holds), the programs a test
// starts on it (terminal emulators), and the X tools that find their windows, read their titles,
// type keys into them and take their pictures (xdotool, ImageMagick's import). Everything it
// starts is ended by its process id.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"

namespace tessavox::testing {

// One X server. Nothing runs until start().
class XDisplay {
 public:
  // Why the tests that need an X server cannot run here (Xvfb, xdotool or import missing); empty
  // when they can.
  static std::string missing();

  XDisplay() = default;
  // Ends every program started on the display, then the server.
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Starts the server on the first display number from 100 on that is free, and waits until it
  // takes clients; false when none came up (log() says why).
  bool start(std::chrono::milliseconds patience = std::chrono::seconds(20));
  // What a program needs in its environment to reach this display, with a home, configuration
  // and runtime folder of its own, so that no setting of the user's takes part.
  std::vector<std::string> environment() const;
  // A folder for the test's own files, readable by the programs it starts.
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Starts a program on the display, with `more` added to its environment; its messages go to
  // the log. Ended with the display.
  pid_t startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& more = {});
  // Waits until a window of that class (WM_CLASS) has exactly that name (its title); the
  // window's id, or empty when the time is up.
  std::string waitForWindowNamed(const std::string& windowClass, const std::string& name,
                                 std::chrono::milliseconds patience = std::chrono::seconds(20)) const;
  // The window's name (its title) now.
  std::string windowName(const std::string& window) const;
  // Waits until the window's name is `name`; true then.
  bool waitForName(const std::string& window, const std::string& name,
                   std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
  // Gives the window the keyboard and presses the keys, in xdotool's names ("ctrl+F10", "x").
  void pressKeys(const std::string& window, const std::vector<std::string>& keys) const;
  // The window's pixels now, to compare with another moment's.
  std::string picture(const std::string& window) const;

  // The server's and the programs' messages, for a failing test's report.
  std::string log() const;

 private:
  // Runs an X tool on the display; what it printed, or empty when it failed.
  std::string tool(const std::vector<std::string>& argv) const;

  ScratchDirectory folder_{"tessavox_x"};  // homes, logs, pictures
  std::string display_;                    // ":N"
  pid_t server_ = -1;                      // Xvfb
  std::vector<pid_t> programs_;            // started on the display, ended with it
};

}  // namespace tessavox::testing
