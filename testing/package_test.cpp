// ctest label "threads"
// The install and the Debian package: `cmake --install` lays out the GNU tree under any prefix,
// the version reads the same wherever it is written, and the package builds, passes its checks,
// installs with apt, runs, and goes again without leaving a file behind.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"

namespace tessavox {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVersion = TESSAVOX_PROJECT_VERSION;
// The AppStream file, named after its component's id.
constexpr const char* kMetainfo = "example.tessavox.tessavox.metainfo.xml";

struct Outcome {
  int status;          // the exit status; -1 when the command did not exit by itself
  std::string output;  // standard output and standard error together
};

// Runs `command` through the shell, its messages captured with its output.
Outcome run(const std::string& command) {
  Outcome outcome{-1, ""};
  FILE* pipe = ::popen(("{ " + command + "; } 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) outcome.output.append(chunk, n);
  const int raw = ::pclose(pipe);
  if (raw != -1 && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
  return outcome;
}

// `text` as one word of the shell, whatever it holds.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every regular file under `root`, as the absolute path it stands for when `root` is "/".
std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert("/" + fs::relative(entry.path(), root).string());
  }
  return files;
}

// A PNG's width and height as "WxH", from its header chunk; empty when it is no PNG.
std::string pngSize(const fs::path& path) {
  const std::string bytes = fileText(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return "";
  }
  const auto bigEndian = [&bytes](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
  };
  return std::to_string(bigEndian(16)) + "x" + std::to_string(bigEndian(20));
}

TEST(Install, LaysOutTheGnuTreeUnderThePrefixInDestdir) {
  for (const std::string prefix : {"/usr", "/usr/local", "/opt/tessavox"}) {
    SCOPED_TRACE(prefix);
    ScratchDirectory destdir("tessavox_install");
    ASSERT_FALSE(destdir.path().empty());
    const Outcome install = run("DESTDIR=" + quoted(destdir.path().string()) + " " + quoted(TESSAVOX_CMAKE) +
                                " --install " + quoted(TESSAVOX_BUILD_DIR) + " --prefix " + quoted(prefix));
    ASSERT_EQ(install.status, 0) << install.output;
    const std::set<std::string> expected = {
        prefix + "/bin/tessavox",
        prefix + "/share/man/man6/tessavox.6",
        prefix + "/share/applications/tessavox.desktop",
        prefix + "/share/metainfo/" + kMetainfo,
        prefix + "/share/icons/hicolor/scalable/apps/tessavox.svg",
        prefix + "/share/icons/hicolor/48x48/apps/tessavox.png",
        prefix + "/share/icons/hicolor/128x128/apps/tessavox.png",
        prefix + "/share/doc/tessavox/README.md",
    };
    EXPECT_EQ(filesUnder(destdir.path()), expected);
    for (const int size : {48, 128}) {
      const std::string sized = std::to_string(size) + "x" + std::to_string(size);
      const fs::path png = destdir.path() / ("." + prefix + "/share/icons/hicolor/" + sized + "/apps/tessavox.png");
      EXPECT_EQ(pngSize(png), sized) << png;
    }
    const fs::perms program = fs::status(destdir.path() / ("." + prefix + "/bin/tessavox")).permissions();
    EXPECT_NE(program & fs::perms::others_exec, fs::perms::none);
  }
}

// The version is written once, in CMakeLists.txt's project(); every document that names it agrees.
TEST(Version, EveryDocumentNamesTheProjectsVersion) {
  struct Case {
    std::string file;     // under the source tree
    const char* pattern;  // its first match's group 1 is the version
  };
  const Case cases[] = {
      {"debian/changelog", R"re(^tessavox \(([^)]+)\))re"},
      {"tessavox.6", R"re(\n\.TH TESSAVOX 6 [0-9-]+ "TESSAVOX ([^"]+)")re"},
      {std::string("data/") + kMetainfo, R"re(<release version="([^"]+)")re"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = fileText(fs::path(TESSAVOX_SOURCE_DIR) / c.file);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex(c.pattern))) << "no version found";
    EXPECT_EQ(match[1].str(), kVersion);
  }
  const Outcome version = run(quoted(TESSAVOX_BINARY) + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("tessavox ") + kVersion + "\n");
}

// What the package puts on the machine, beside its directories.
const std::vector<std::string> kPackageFiles = {
    "/usr/bin/tessavox",
    "/usr/share/man/man6/tessavox.6.gz",
    "/usr/share/applications/tessavox.desktop",
    std::string("/usr/share/metainfo/") + kMetainfo,
    "/usr/share/icons/hicolor/scalable/apps/tessavox.svg",
    "/usr/share/icons/hicolor/48x48/apps/tessavox.png",
    "/usr/share/icons/hicolor/128x128/apps/tessavox.png",
    "/usr/share/doc/tessavox/README.md.gz",
    "/usr/share/doc/tessavox/copyright",
    "/usr/share/doc/tessavox/changelog.gz",
};

// The reason the package test cannot run here, or empty.
std::string whyNotHere() {
  if (::geteuid() != 0) return "apt-get installs the package only as root; run the suite as root";
  for (const char* tool : {"dpkg-buildpackage", "dh", "lintian", "desktop-file-validate", "appstreamcli", "apt-get",
                           "dpkg-query", "man"}) {
    if (run(std::string("command -v ") + tool).status != 0) {
      return std::string(tool) + " is missing (scripts/install-deps deb installs the packaging tools)";
    }
  }
  if (run("dpkg-query -W -f='${db:Status-Abbrev}' tessavox | grep -q '^.i'").status == 0) {
    return "tessavox is installed on this machine; the test leaves it alone";
  }
  for (const std::string& file : kPackageFiles) {
    if (fs::exists(file)) return file + " is there already; the test would replace it";
  }
  if (run("grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*").status == 0) {
    return "dpkg here leaves manual pages out (path-exclude in /etc/dpkg/dpkg.cfg.d)";
  }
  return "";
}

// The package installed, purged again when the test ends, whatever ends it.
class Installed {
 public:
  explicit Installed(const std::string& deb)
      : outcome_(run("DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=120 " + quoted(deb))) {}
  ~Installed() { remove(); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
  // What apt-get install said and how it ended.
  const Outcome& outcome() const { return outcome_; }
  // Purges the package (once); what apt-get said.
  Outcome remove() {
    if (removed_) return {0, ""};
    removed_ = true;
    return run("DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -o DPkg::Lock::Timeout=120 tessavox");
  }

 private:
  Outcome outcome_;       // apt-get install's
  bool removed_ = false;  // remove() has run
};

TEST(DebianPackage, BuildsInstallsRunsAndGoesWithoutATrace) {
  const std::string reason = whyNotHere();
  if (!reason.empty()) GTEST_SKIP() << reason;

  // Built from this tree, as `make deb` builds it, into a folder of this build.
  const fs::path folder = fs::path(TESSAVOX_BUILD_DIR) / "package";
  const Outcome build =
      run("JOBS=4 " + quoted(std::string(TESSAVOX_SOURCE_DIR) + "/scripts/build-deb") + " " + quoted(folder.string()));
  ASSERT_EQ(build.status, 0) << build.output;
  std::string arch = run("dpkg --print-architecture").output;
  while (!arch.empty() && arch.back() == '\n') arch.pop_back();
  const fs::path deb = folder / (std::string("tessavox_") + kVersion + "_" + arch + ".deb");
  ASSERT_TRUE(fs::exists(deb)) << build.output;

  // The directories the package brings that the machine lacks now; they must go with it.
  const std::set<std::string> contents = [&] {
    std::set<std::string> paths;
    std::istringstream lines(run("dpkg-deb --fsys-tarfile " + quoted(deb.string()) + " | tar -t").output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("./")) line.erase(0, 1);
      while (line.size() > 1 && line.back() == '/') line.pop_back();
      if (line.size() > 1) paths.insert(line);
    }
    return paths;
  }();
  for (const std::string& file : kPackageFiles) EXPECT_TRUE(contents.contains(file)) << file;
  std::vector<std::string> newDirectories;
  for (const std::string& path : contents) {
    if (!fs::exists(path)) newDirectories.push_back(path);
  }

  std::vector<std::string> listed;
  {
    Installed package(deb.string());
    ASSERT_EQ(package.outcome().status, 0) << package.outcome().output;
    std::istringstream lines(run("dpkg-query -L tessavox").output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("/") && line != "/.") listed.push_back(line);
    }
    for (const std::string& file : kPackageFiles) {
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }

    const Outcome version = run("/usr/bin/tessavox --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("tessavox ") + kVersion + "\n");
    const Outcome manual = run("env -u MANPATH man -w tessavox");
    EXPECT_EQ(manual.output, "/usr/share/man/man6/tessavox.6.gz\n");
    const Outcome entry = run("desktop-file-validate /usr/share/applications/tessavox.desktop");
    EXPECT_EQ(entry.status, 0) << entry.output;

    const Outcome removal = package.remove();
    ASSERT_EQ(removal.status, 0) << removal.output;
  }

  EXPECT_NE(run("dpkg-query -W -f='${db:Status-Abbrev}' tessavox | grep -q '^.i'").status, 0)
      << "tessavox is still installed";
  EXPECT_NE(run("dpkg-query -W -f='${db:Status-Abbrev}' tessavox | grep -q '^c'").status, 0)
      << "tessavox's configuration files are still known to dpkg";
  EXPECT_FALSE(listed.empty());
  for (const std::string& path : listed) {
    if (!fs::is_directory(path)) {
      EXPECT_FALSE(fs::exists(path)) << path << " is left behind";
    }
  }
  for (const std::string& directory : newDirectories) {
    EXPECT_FALSE(fs::exists(directory)) << directory << " is left behind";
  }
}

}  // namespace
}  // namespace tessavox
