// Every writer of orbelo-host against every kind of target a user may name: what is replaced,
// what is written straight through, what is refused, and that a failure never reports success,
// destroys the previous file or leaves a temporary beside it. Runs with a file-size limit, a
// read-only folder (also for root) and standard output that cannot be written.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// ---- Running the program under set conditions ---------------------------------------------

enum class StandardOutput { Pipe, Full, Closed };

struct Conditions {
  StandardOutput out = StandardOutput::Pipe;
  std::optional<rlim_t> fileSizeLimit;
  // Without the capability that lets root write into any folder.
  bool honourFolderPermissions = false;
  // A FIFO opened for reading before the program starts, drained while it runs.
  int fifo = -1;
  // Sent to the program once a temporary appears in temporaryFolder: a replacing write began.
  int signalOnTemporary = 0;
  fs::path temporaryFolder;
  // A signal the program starts with ignored, as nohup starts it with SIGHUP.
  int ignored = 0;
};

struct Outcome {
  int exitCode = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
  std::string fifoData;
  bool timedOut = false;
};

// The child could not set up its conditions.
constexpr int kSetUpFailed = 125;
// No run may take longer; a run that would is killed and fails the test.
constexpr auto kRunLimit = std::chrono::seconds(60);

[[noreturn]] void StartChild(const Conditions& c, int outWrite, int errWrite, char* const* argv) {
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(kSetUpFailed);
  if (c.out == StandardOutput::Pipe && dup2(outWrite, STDOUT_FILENO) < 0) _exit(kSetUpFailed);
  if (c.out == StandardOutput::Full) {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(kSetUpFailed);
  }
  if (c.out == StandardOutput::Closed) close(STDOUT_FILENO);
  if (dup2(errWrite, STDERR_FILENO) < 0) _exit(kSetUpFailed);
  // The program must ignore SIGXFSZ itself.
  std::signal(SIGXFSZ, SIG_DFL);
  if (c.ignored != 0) std::signal(c.ignored, SIG_IGN);
  if (c.fileSizeLimit) {
    const rlimit limit{*c.fileSizeLimit, *c.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kSetUpFailed);
  }
  if (c.honourFolderPermissions && geteuid() == 0 && prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) {
    _exit(kSetUpFailed);
  }
  execv(argv[0], argv);
  _exit(kSetUpFailed);
}

// Appends what is there to read; false at the end of the stream.
bool Drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, std::size_t(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

// Whether a name that inotify reports created in the folder starts with a dot.
bool TemporaryCreated(int watch) {
  alignas(inotify_event) char buffer[4096];
  bool created = false;
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      created = created || (event->len > 0 && event->name[0] == '.');
      p += sizeof(inotify_event) + event->len;
    }
  }
  return created;
}

Outcome RunProgram(const std::vector<std::string>& args, const Conditions& c = {}) {
  std::vector<std::string> storage{ORBELO_HOST_PROGRAM};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  Outcome outcome;
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return outcome;
  }
  // Watched from before the start, so no temporary goes unseen.
  const int watch = c.signalOnTemporary != 0 ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
  if (c.signalOnTemporary != 0 && (watch < 0 || inotify_add_watch(watch, c.temporaryFolder.c_str(), IN_CREATE) < 0)) {
    ADD_FAILURE() << "inotify: " << std::strerror(errno);
    return outcome;
  }
  const pid_t pid = fork();
  if (pid == 0) StartChild(c, outPipe[1], errPipe[1], argv.data());
  close(outPipe[1]);
  close(errPipe[1]);
  const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (pidfd < 0) {
    ADD_FAILURE() << "cannot start or watch " << ORBELO_HOST_PROGRAM << ": " << std::strerror(errno);
    close(outPipe[0]);
    close(errPipe[0]);
    return outcome;
  }
  for (int fd : {outPipe[0], errPipe[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  pollfd fds[5] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {c.fifo, POLLIN, 0}, {pidfd, POLLIN, 0},
                   {watch, POLLIN, 0}};
  std::string* sinks[3] = {&outcome.out, &outcome.err, &outcome.fifoData};
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  bool exited = false;
  while (!exited || fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 5, static_cast<int>(left.count())) == 0) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !Drain(fds[i].fd, *sinks[i])) fds[i].fd = -1;
    }
    if (fds[3].fd >= 0 && fds[3].revents != 0) {
      exited = true;
      fds[3].fd = -1;
    }
    if (fds[4].fd >= 0 && fds[4].revents != 0 && TemporaryCreated(watch)) {
      kill(pid, c.signalOnTemporary);
      fds[4].fd = -1;
    }
  }
  if (watch >= 0) close(watch);
  // The FIFO may still hold what was written just before the exit.
  if (c.fifo >= 0) Drain(c.fifo, outcome.fifoData);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(pidfd);
  close(outPipe[0]);
  close(errPipe[0]);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.exitCode = 128 + WTERMSIG(status);
  return outcome;
}

// Names in the folder that start with a dot: what a replacing write leaves when it fails.
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.') names.push_back(name);
  }
  return names;
}

const std::string kOld = "old content\n";
const std::string kScene = std::string(EXAMPLES_DIR) + "/Fisheye.json";

// ---- The writers ------------------------------------------------------------------------------

struct Writer {
  const char* name;
  // The name of the file it writes in the folder it is given.
  const char* file;
  // The first bytes of what it writes.
  const char* magic;
  bool image;
  // Writes other files into the folder before this one.
  bool several;
  std::vector<std::string> (*args)(const std::string& folder, const std::string& target);
};

const Writer kWriters[] = {
    {"save", "out.json", "{", false, false,
     [](const std::string&, const std::string& t) { return std::vector<std::string>{"save", kScene, t}; }},
    {"render_png", "out.png", "\x89PNG", true, false,
     [](const std::string&, const std::string& t) {
       return std::vector<std::string>{"render", kScene, "-o", t, "--width", "8", "--height", "8"};
     }},
    {"render_tiff", "out.tif", "II*", true, false,
     [](const std::string&, const std::string& t) {
       return std::vector<std::string>{"render", kScene, "-o", t, "--width", "8", "--height", "8"};
     }},
    {"describe_out", "out.json", "{", false, false,
     [](const std::string&, const std::string& t) { return std::vector<std::string>{"describe", kScene, "tag", "-o", t}; }},
    {"describe_bitmaps", "icon.png", "\x89PNG", true, true,
     [](const std::string& f, const std::string&) {
       return std::vector<std::string>{"describe", kScene, "tag", "--bitmaps", f};
     }},
    {"draw", "out.png", "\x89PNG", true, false,
     [](const std::string&, const std::string& t) {
       return std::vector<std::string>{"draw", kScene, "-o", t, "--width", "16", "--height", "16"};
     }},
    {"pad_image", "pad.png", "\x89PNG", true, false,
     [](const std::string&, const std::string& t) { return std::vector<std::string>{"pad", kScene, "-o", t}; }},
    {"pad_save", "out.json", "{", false, false,
     [](const std::string&, const std::string& t) { return std::vector<std::string>{"pad", kScene, "--save", t}; }},
    {"command_out", "out.json", "{", false, false,
     [](const std::string&, const std::string& t) {
       return std::vector<std::string>{"command", "Orbelo Fisheye Camera", "-o", t};
     }},
};

// ---- The kinds of target ---------------------------------------------------------------------

enum class Target { Regular, Private, Symlink, HardLink, Fifo, DevNull, DevFull, Folder, SizeLimit, ReadOnlyFolder };

struct TargetKind {
  Target kind;
  const char* name;
};

const TargetKind kTargets[] = {
    {Target::Regular, "regular"},   {Target::Private, "private"}, {Target::Symlink, "symlink"},
    {Target::HardLink, "hardlink"}, {Target::Fifo, "fifo"},       {Target::DevNull, "dev_null"},
    {Target::DevFull, "dev_full"},  {Target::Folder, "folder"},   {Target::SizeLimit, "size_limit"},
    {Target::ReadOnlyFolder, "read_only_folder"},
};

struct Case {
  std::size_t writer;
  std::size_t target;
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (std::size_t w = 0; w < std::size(kWriters); ++w) {
    for (std::size_t t = 0; t < std::size(kTargets); ++t) cases.push_back({w, t});
  }
  return cases;
}

std::string CaseName(const Case& c) { return std::string(kWriters[c.writer].name) + "_" + kTargets[c.target].name; }

void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

// Both plug-in builds run the same host writers; alternating between them gives each build
// every writer and every kind of target without running the table twice.
std::string PluginFor(const Case& c) { return (c.writer + c.target) % 2 == 0 ? "orbelo2023" : "Orbelo"; }

struct DeviceId {
  dev_t rdev;
  mode_t mode;
};

DeviceId Device(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return {info.st_rdev, info.st_mode};
}

// A character device of the test's own, the same as the system's one, so that a writer that
// replaced it could not damage the machine. Where none can be made, the system's own is used
// if this process cannot replace it; else nothing.
fs::path TestDevice(const fs::path& folder, const char* system) {
  struct stat info {};
  if (stat(system, &info) != 0) return {};
  const fs::path own = folder / fs::path(system).filename();
  if (mknod(own.c_str(), S_IFCHR, info.st_rdev) == 0 && chmod(own.c_str(), info.st_mode & 07777) == 0) {
    const int fd = open(own.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return own;
    }
  }
  std::error_code ec;
  fs::remove(own, ec);
  if (access(fs::path(system).parent_path().c_str(), W_OK) != 0) return system;
  return {};
}

class FileTargets : public RenderTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    writer_ = &kWriters[GetParam().writer];
    kind_ = kTargets[GetParam().target].kind;
  }

  void TearDown() override {
    // The read-only folder must be writable again to be removed by a user who is not root.
    std::error_code ec;
    fs::permissions(Dir() / "ro", fs::perms::owner_all, ec);
    if (fifo_ >= 0) close(fifo_);
    RenderTest::TearDown();
  }

  // Makes the target (and what it points at) with the old content; false where the kind of
  // target cannot be made here.
  bool Arrange() {
    folder_ = Dir() / (kind_ == Target::ReadOnlyFolder ? "ro" : "out");
    fs::create_directories(folder_);
    target_ = folder_ / writer_->file;
    holder_ = target_;
    switch (kind_) {
      case Target::Regular:
      case Target::SizeLimit:
      case Target::ReadOnlyFolder: WriteOld(target_, 0644); break;
      case Target::Private:
        WriteOld(target_, 0600);
        if (geteuid() == 0 && chown(target_.c_str(), kOwner, kGroup) != 0) return false;
        break;
      case Target::Symlink:
        fs::create_directories(Dir() / "real");
        holder_ = Dir() / "real" / writer_->file;
        WriteOld(holder_, 0640);
        fs::create_symlink(LinkText(), target_);
        break;
      case Target::HardLink:
        WriteOld(target_, 0644);
        fs::create_hard_link(target_, Dir() / "other");
        break;
      case Target::Fifo:
        if (mkfifo(target_.c_str(), 0644) != 0) return false;
        fifo_ = open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        conditions_.fifo = fifo_;
        return fifo_ >= 0;
      case Target::DevNull:
      case Target::DevFull:
        fs::create_directories(Dir() / "dev");
        holder_ = TestDevice(Dir() / "dev", kind_ == Target::DevNull ? "/dev/null" : "/dev/full");
        if (holder_.empty()) return false;
        deviceBefore_ = Device(holder_);
        // Image writers take the format from the extension, so they get a link with one.
        if (writer_->image) {
          fs::create_symlink(holder_, target_);
        } else {
          target_ = holder_;
        }
        break;
      case Target::Folder:
        fs::create_directories(target_);
        std::ofstream(target_ / "keep") << kOld;
        break;
    }
    if (kind_ == Target::SizeLimit) conditions_.fileSizeLimit = 16;
    if (kind_ == Target::ReadOnlyFolder) {
      fs::permissions(folder_, fs::perms(0555));
      conditions_.honourFolderPermissions = true;
    }
    return true;
  }

  // Empty where the write must succeed, else a part of the reason its one line gives.
  std::string ExpectedReason() const {
    // Scenes and PNG images stream into FIFOs and devices; a TIFF goes to regular files only.
    const bool streams = !writer_->image || std::string(writer_->magic) == "\x89PNG";
    switch (kind_) {
      case Target::Fifo:
      case Target::DevNull: return streams ? "" : "not a regular file";
      case Target::DevFull: return streams ? "No space left on device" : "not a regular file";
      case Target::Folder: return "not a regular file";
      // The TIFF library keeps the system's reason to itself.
      case Target::SizeLimit: return "cannot write";
      case Target::ReadOnlyFolder: return "Permission denied";
      default: return "";
    }
  }

  void ExpectExitAndMessage(const Outcome& run) const {
    const std::string reason = ExpectedReason();
    if (reason.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.err, "");
      return;
    }
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // A writer of several files stops at the first that fails, which need not be the target.
    const bool allFail = kind_ == Target::SizeLimit || kind_ == Target::ReadOnlyFolder;
    const std::string named = writer_->several && allFail ? folder_.string() : target_.string();
    EXPECT_NE(lines[0].find(named), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
  }

  void ExpectReplaced() const {
    EXPECT_EQ(FileText(holder_).rfind(writer_->magic, 0), 0u) << "the file does not hold what was written";
    const fs::perms expected = kind_ == Target::Private   ? fs::perms(0600)
                               : kind_ == Target::Symlink ? fs::perms(0640)
                                                          : fs::perms(0644);
    EXPECT_EQ(fs::status(holder_).permissions(), expected);
    struct stat info {};
    ASSERT_EQ(stat(holder_.c_str(), &info), 0);
    if (kind_ == Target::Private && geteuid() == 0) {
      EXPECT_EQ(info.st_uid, kOwner);
      EXPECT_EQ(info.st_gid, kGroup);
    }
    if (kind_ == Target::Symlink) {
      EXPECT_TRUE(fs::is_symlink(target_));
      EXPECT_EQ(fs::read_symlink(target_), LinkText());
      EXPECT_EQ(Temporaries(holder_.parent_path()), std::vector<std::string>{});
    }
    if (kind_ == Target::HardLink) {
      EXPECT_EQ(FileText(Dir() / "other"), kOld) << "the other name";
    }
  }

  void ExpectTargetAfter(const Outcome& run) const {
    switch (kind_) {
      case Target::Regular:
      case Target::Private:
      case Target::Symlink:
      case Target::HardLink: ExpectReplaced(); break;
      case Target::Fifo: {
        struct stat info {};
        ASSERT_EQ(lstat(target_.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        if (ExpectedReason().empty()) {
          EXPECT_EQ(run.fifoData.rfind(writer_->magic, 0), 0u) << run.fifoData.substr(0, 64);
        } else {
          EXPECT_EQ(run.fifoData, "");
        }
        break;
      }
      case Target::DevNull:
      case Target::DevFull: {
        const DeviceId after = Device(holder_);
        EXPECT_TRUE(S_ISCHR(after.mode));
        EXPECT_EQ(after.rdev, deviceBefore_.rdev);
        EXPECT_EQ(after.mode, deviceBefore_.mode);
        if (writer_->image) {
          EXPECT_TRUE(fs::is_symlink(target_));
        }
        break;
      }
      case Target::Folder:
        EXPECT_TRUE(fs::is_directory(target_));
        EXPECT_EQ(FileText(target_ / "keep"), kOld);
        break;
      case Target::SizeLimit:
      case Target::ReadOnlyFolder: EXPECT_EQ(FileText(target_), kOld); break;
    }
    EXPECT_EQ(Temporaries(folder_), std::vector<std::string>{});
  }

  const Writer* writer_ = nullptr;
  Target kind_ = Target::Regular;
  fs::path folder_;
  fs::path target_;
  // What holds the content: the file a link names, or the device.
  fs::path holder_;
  DeviceId deviceBefore_{};
  Conditions conditions_;
  int fifo_ = -1;

 private:
  static constexpr uid_t kOwner = 4321;
  static constexpr gid_t kGroup = 4322;

  fs::path LinkText() const { return fs::path("..") / "real" / writer_->file; }
  static void WriteOld(const fs::path& file, int mode) {
    std::ofstream(file) << kOld;
    fs::permissions(file, fs::perms(mode));
  }
};

TEST_P(FileTargets, WriteReplacesStreamsOrRefusesAndNeverDestroys) {
  if (!Arrange()) GTEST_SKIP() << "this kind of target cannot be made here: " << std::strerror(errno);
  std::vector<std::string> args{"--plugins", PluginFolder(PluginFor(GetParam()))};
  const std::vector<std::string> verb = writer_->args(folder_.string(), target_.string());
  args.insert(args.end(), verb.begin(), verb.end());
  const Outcome run = RunProgram(args, conditions_);
  if (run.exitCode == kSetUpFailed && kind_ == Target::ReadOnlyFolder) {
    GTEST_SKIP() << "this process may not drop the capability to write into any folder";
  }
  ASSERT_FALSE(run.timedOut) << "the program did not finish; stderr:\n" << run.err;
  ExpectExitAndMessage(run);
  ExpectTargetAfter(run);
}

INSTANTIATE_TEST_SUITE_P(AllWriters, FileTargets, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

// ---- Interrupted writes ----------------------------------------------------------------------

struct InterruptCase {
  const char* name;
  int signal;
  const char* file;
  std::vector<std::string> (*args)(const std::string& target);
};

// Outputs large enough that writing them takes a good part of a second: the signal, sent as
// soon as the temporary appears, comes while the file is being written. The float TIFF is
// written row by row, the PNG in strips on every core.
const InterruptCase kInterruptCases[] = {
    {"render_tiff_sigint", SIGINT, "out.tif",
     [](const std::string& t) {
       return std::vector<std::string>{"render", kScene, "-o", t, "--width", "1536", "--height", "1536"};
     }},
    {"draw_tiff_sigterm", SIGTERM, "out.tif",
     [](const std::string& t) {
       return std::vector<std::string>{"draw", kScene, "-o", t, "--width", "1536", "--height", "1536"};
     }},
    {"render_png_sighup", SIGHUP, "out.png",
     [](const std::string& t) {
       return std::vector<std::string>{"render", std::string(EXAMPLES_DIR) + "/Panorama360.json", "-o", t,
                                       "--width", "4096", "--height", "2048"};
     }},
};

class InterruptedWrite : public RenderTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(InterruptedWrite, RemovesTheTemporaryKeepsTheOldFileAndEndsByTheSignal) {
  const InterruptCase& c = kInterruptCases[GetParam()];
  const fs::path folder = Dir() / "out";
  fs::create_directories(folder);
  const fs::path target = folder / c.file;
  std::ofstream(target) << kOld;
  Conditions conditions;
  conditions.signalOnTemporary = c.signal;
  conditions.temporaryFolder = folder;
  const Outcome run = RunProgram(c.args(target.string()), conditions);
  ASSERT_FALSE(run.timedOut) << run.err;
  EXPECT_EQ(run.exitCode, 128 + c.signal) << run.err;
  EXPECT_EQ(FileText(target), kOld);
  EXPECT_EQ(Temporaries(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWrite, ::testing::Range<std::size_t>(0, std::size(kInterruptCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(kInterruptCases[info.param].name);
                         });

class IgnoredHangUp : public RenderTest {};

// A hang-up the program was started with ignored (nohup) stays ignored: the write goes on.
TEST_F(IgnoredHangUp, LetsTheWriteFinish) {
  const fs::path folder = Dir() / "out";
  fs::create_directories(folder);
  const fs::path target = folder / "out.png";
  std::ofstream(target) << kOld;
  Conditions conditions;
  conditions.signalOnTemporary = SIGHUP;
  conditions.temporaryFolder = folder;
  conditions.ignored = SIGHUP;
  const Outcome run = RunProgram({"draw", kScene, "-o", target.string(), "--width", "512", "--height", "512"}, conditions);
  ASSERT_FALSE(run.timedOut) << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FileText(target).rfind("\x89PNG", 0), 0u);
  EXPECT_EQ(Temporaries(folder), std::vector<std::string>{});
}

// ---- Standard output -------------------------------------------------------------------------

struct OutputCase {
  const char* name;
  StandardOutput out;
  std::vector<std::string> (*args)(const fs::path& dir);
};

const OutputCase kOutputCases[] = {
    {"console_full", StandardOutput::Full, [](const fs::path&) { return std::vector<std::string>{"console"}; }},
    {"menu_closed", StandardOutput::Closed, [](const fs::path&) { return std::vector<std::string>{"menu"}; }},
    {"describe_full", StandardOutput::Full,
     [](const fs::path&) { return std::vector<std::string>{"describe", kScene, "tag"}; }},
    {"describe_closed", StandardOutput::Closed,
     [](const fs::path& d) { return std::vector<std::string>{"describe", kScene, "tag", "-o", (d / "d.json").string()}; }},
    {"pad_full", StandardOutput::Full, [](const fs::path&) { return std::vector<std::string>{"pad", kScene}; }},
    {"draw_calls_closed", StandardOutput::Closed,
     [](const fs::path& d) {
       return std::vector<std::string>{"draw", kScene, "-o", (d / "d.png").string(), "--width", "16", "--height", "16", "--calls"};
     }},
};

class StandardOutputTest : public RenderTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(StandardOutputTest, OutputThatCannotBeWrittenFailsWithOneLine) {
  const OutputCase& c = kOutputCases[GetParam()];
  std::vector<std::string> args{"--plugins", GetParam() % 2 == 0 ? "orbelo2023" : "Orbelo"};
  args[1] = PluginFolder(args[1]);
  const std::vector<std::string> verb = c.args(Dir());
  args.insert(args.end(), verb.begin(), verb.end());
  Conditions conditions;
  conditions.out = c.out;
  const Outcome run = RunProgram(args, conditions);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("orbelo-host: cannot write standard output", 0), 0u) << lines[0];
  // Files the verb wrote are not mixed with what was meant for standard output.
  for (const char* name : {"d.json", "d.png"}) {
    if (!fs::exists(Dir() / name)) continue;
    const std::string written = FileText(Dir() / name);
    EXPECT_EQ(written.find("--- Orbelo"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Verbs, StandardOutputTest, ::testing::Range<std::size_t>(0, std::size(kOutputCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(kOutputCases[info.param].name);
                         });

struct StdoutCase {
  const char* name;
  const char* link;  // the name the verb is given for standard output
  std::vector<std::string> (*args)(const std::string& target);
  const char* shown;  // a line the verb shows, which goes to stderr with the console
};

const StdoutCase kStdoutCases[] = {
    {"save", "stdout", [](const std::string& t) { return std::vector<std::string>{"save", kScene, t}; }, nullptr},
    {"describe", "stdout",
     [](const std::string& t) { return std::vector<std::string>{"describe", kScene, "tag", "-o", t}; },
     "1000 ORBELOTAG_ENABLE \"Enable\""},
    {"command", "stdout",
     [](const std::string& t) { return std::vector<std::string>{"command", "Orbelo Fisheye Camera", "-o", t}; }, nullptr},
    {"pad_save", "stdout", [](const std::string& t) { return std::vector<std::string>{"pad", kScene, "--save", t}; },
     "pad: value "},
    {"render_png", "stdout.png",
     [](const std::string& t) {
       return std::vector<std::string>{"render", kScene, "-o", t, "--width", "8", "--height", "8", "--progress"};
     },
     "render: wrote "},
    {"draw_png", "stdout.png",
     [](const std::string& t) {
       return std::vector<std::string>{"draw", kScene, "-o", t, "--width", "8", "--height", "8", "--calls"};
     },
     "draw: wrote "},
};

class DevStdout : public RenderTest, public ::testing::WithParamInterface<std::size_t> {};

// Naming standard output as the file sends the data down the pipe it is connected to, and
// nothing else: console lines and what the verb shows go to stderr. The name is a link of the
// test's own made as /dev/stdout is, so that a writer that replaced links could not damage
// the machine's.
TEST_P(DevStdout, DataOnStandardOutputParsesOnItsOwn) {
  const StdoutCase& c = kStdoutCases[GetParam()];
  fs::create_symlink("/proc/self/fd/1", Dir() / c.link);
  std::vector<std::string> args{"--plugins", PluginFolder(GetParam() % 2 == 0 ? "orbelo2023" : "Orbelo")};
  const std::vector<std::string> verb = c.args((Dir() / c.link).string());
  args.insert(args.end(), verb.begin(), verb.end());
  const Outcome run = RunProgram(args);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  if (std::string(c.link) == "stdout.png") {
    EXPECT_EQ(run.out.rfind("\x89PNG\r\n\x1a\n", 0), 0u) << run.out.substr(0, 64);
    EXPECT_EQ(run.out.find("wrote"), std::string::npos);
  } else {
    EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out;
  }
  EXPECT_NE(run.err.find("--- Orbelo: "), std::string::npos) << run.err;
  if (c.shown) {
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Verbs, DevStdout, ::testing::Range<std::size_t>(0, std::size(kStdoutCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(kStdoutCases[info.param].name);
                         });

}  // namespace
}  // namespace e2e
