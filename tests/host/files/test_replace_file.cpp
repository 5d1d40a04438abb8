// The replacing file keeps the replaced file's mode bits as `cp -p` does: all of them where it
// kept the owner and the group, all but set-user-id and set-group-id where it could not.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "replace_file.h"

namespace {

namespace fs = std::filesystem;

// Numeric ids need no matching account, because root's chown accepts any value, so the root cases
// can give the target an owner and group that no writer has.
constexpr uid_t kOwner = 4321;
constexpr gid_t kGroup = 4322;
// The non-root writer's uid and primary group; the user cases expect the replacing file to end up
// owned by these whenever the writer could not hand it to the target's owner.
constexpr uid_t kUser = 65534;
constexpr gid_t kUserGroup = 65534;

// Credentials the child takes before it replaces the target; a uid of 0 keeps the test's own root
// credentials untouched.
struct Identity {
  uid_t uid;
  gid_t gid;
  // Passed to setgroups, so kUserInGroup belongs to kGroup and may give its file that group, while
  // kPlainUser belongs to no extra group.
  std::vector<gid_t> groups;  // supplementary
};
const Identity kRoot{0, 0, {}};
const Identity kPlainUser{kUser, kUserGroup, {}};
const Identity kUserInGroup{kUser, kUserGroup, {kGroup}};

struct KeptModeCase {
  const char* label;
  uid_t owner;
  gid_t group;
  mode_t mode;
  Identity writer;
  mode_t expectedMode;
  uid_t expectedOwner;
  gid_t expectedGroup;
};

// Replaces target with new content as who; the child's exit code, 0 when committed.
int ReplaceAs(const Identity& who, const fs::path& target) {
  // Credentials change only in the child, so the parent stays root for the next case. Groups and
  // gid are set before the uid because the process can no longer change them once it has dropped
  // root. Exit code 3 means the credentials failed, 4 the temporary could not be written, 5 Commit
  // failed, and -1 a failed fork or wait or an abnormal end.
  const pid_t pid = fork();
  if (pid == 0) {
    if (who.uid != 0 && (setgroups(who.groups.size(), who.groups.data()) != 0 ||
                         setresgid(who.gid, who.gid, who.gid) != 0 || setresuid(who.uid, who.uid, who.uid) != 0)) {
      _exit(3);
    }
    host::ReplacingFile replacing(target.string());
    // An empty temporary path counts as a failure to write, exit code 4.
    std::FILE* file = replacing.TempPath().empty() ? nullptr : std::fopen(replacing.TempPath().c_str(), "wb");
    if (!file || std::fputs("new\n", file) < 0 || std::fclose(file) != 0) _exit(4);
    std::string error;
    _exit(replacing.Commit(error) ? 0 : 5);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReplacingFile, KeepsTheSetIdBitsOnlyWithTheOwnerAndTheGroup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the files belong to other users, and writers drop to another user";
  }
  // In "a user who keeps the group only", root's file 0:kGroup with mode 06755 is replaced by
  // kUser:kGroup. The owner is not kept, so both set-id bits go (06755 becomes 0755). In the
  // sticky case only set-user-id and set-group-id are dropped (07777 becomes 01777).
  const KeptModeCase cases[] = {
      {"root keeps owner and group", kOwner, kGroup, 06755, kRoot, 06755, kOwner, kGroup},
      {"root keeps every bit", kOwner, kGroup, 07777, kRoot, 07777, kOwner, kGroup},
      {"root, no special bits", kOwner, kGroup, 0640, kRoot, 0640, kOwner, kGroup},
      {"a user over root's file", 0, 0, 06755, kPlainUser, 0755, kUser, kUserGroup},
      {"a user over root's file, sticky", 0, 0, 07777, kPlainUser, 01777, kUser, kUserGroup},
      {"a user over root's file, set-group-id", 0, 0, 02750, kPlainUser, 0750, kUser, kUserGroup},
      {"a user who keeps the group only", 0, kGroup, 06755, kUserInGroup, 0755, kUser, kGroup},
      {"a user over the user's own file", kUser, kUserGroup, 06755, kPlainUser, 06755, kUser, kUserGroup},
  };
  // The process id keeps concurrent runs apart; remove_all clears what an earlier run with the
  // same id left.
  const fs::path folder = fs::temp_directory_path() / ("replace_file_modes_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Every writer may make its temporary beside the target and rename it over the target.
  fs::permissions(folder, fs::perms::all);
  for (const KeptModeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path target = folder / "target";
    std::FILE* old = std::fopen(target.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("old\n", old);
    std::fclose(old);
    // chmod comes after chown because chown may clear the set-user-id and set-group-id bits.
    ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);

    ASSERT_EQ(ReplaceAs(c.writer, target), 0);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // Four bytes is "new\n", the content ReplaceAs writes.
    EXPECT_EQ(info.st_size, 4) << "the new content";
    // The 07777 mask keeps the permission and special bits and drops the file-type bits; a
    // mismatch prints the mode in octal.
    EXPECT_EQ(info.st_mode & 07777, c.expectedMode) << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(info.st_uid, c.expectedOwner);
    EXPECT_EQ(info.st_gid, c.expectedGroup);
    // Removing the target lets the next case create a fresh file as root.
    fs::remove(target);
  }
  // Commit must have renamed or removed every temporary, so the folder must be empty once the
  // targets are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0) << "a temporary was left";
  fs::remove_all(folder);
}

}  // namespace
