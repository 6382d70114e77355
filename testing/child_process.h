#pragma once
// The helper programs that tests start (servers, their clients, X tools): started without a
// shell, with the environment given and every signal unblocked, ended by their process id.

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tessavox::testing {

// The program of that name on the PATH, or empty.
std::string programOnPath(const char* name);
// Those of `names` that are not on the PATH, separated by blanks; empty when all are there.
std::string missingPrograms(std::initializer_list<const char*> names);
// Starts argv (argv[0] a path, or a name looked up on the PATH) with standard input from
// /dev/null, standard output into `output` and standard error appended to `messages`; its process
// id, or -1. With `folder`, it runs there (whatever it leaves in its working folder goes with it).
pid_t startProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::filesystem::path& output, const std::filesystem::path& messages,
                   const std::filesystem::path& folder = {});
// Runs argv to its end, as startProcess with its output into `output`; what it printed, or
// nothing when it could not start or failed.
std::optional<std::string> runForOutput(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& environment,
                                        const std::filesystem::path& output, const std::filesystem::path& messages);
// Ends `pid` with `signal` and waits for it; does nothing for -1.
void endProcess(pid_t& pid, int signal);
// Whether `pid`, a child of ours, still runs (a child that has ended is reaped).
bool stillRunning(pid_t pid);
// Whether something takes connections on the unix socket at `path`.
bool socketAccepts(const std::filesystem::path& path);
// A file's whole content; empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);

}  // namespace tessavox::testing
