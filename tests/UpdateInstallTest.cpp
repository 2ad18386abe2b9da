// Installing a staged bundle (swap, relaunch, undo), the start-up clean-up, the archive checks
// around unpacking, and the tool runner. No network: staged bundles are made here.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "BuildConfig.h"
#include "UpdateTestSupport.h"
#include "platform/fake/FakePlatform.h"
#include "update/UpdateInstall.h"
#include "update/UpdateSeal.h"
#include "update/UpdateStage.h"
#include "update/Updater.h"

namespace {

using namespace updatetest;

int g_SpawnCalls = 0;
std::function<bool()> g_SpawnAnswer;
bool FakeSpawn(const std::string&, const std::string&, const std::string&) {
    ++g_SpawnCalls;
    return g_SpawnAnswer();
}

int RealRename(const char* from, const char* to, unsigned flags) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, flags); }

// Steps of the swap, counted; the process kills itself right before step g_KillBefore.
int g_Steps = 0;
int g_KillBefore = 0;
int KillingRename(const char* from, const char* to, unsigned flags) {
    if (++g_Steps == g_KillBefore) raise(SIGKILL);
    return RealRename(from, to, flags);
}

constexpr uid_t kNobody = 65534;

// fn's answer, computed in a forked child. Forking is safe here: this test process starts no
// thread of its own.
std::string InChild(const std::function<std::string()>& fn) {
    int answer[2];
    if (pipe(answer) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        const std::string text = fn();
        (void)!write(answer[1], text.data(), text.size());
        _exit(0);
    }
    close(answer[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(answer[0]);
    waitpid(child, nullptr, 0);
    return text;
}

// fn's answer, from a child that acts as the ordinary user 65534 when this test runs as root
// (root may write anywhere), else from this process.
std::string AsOrdinaryUser(const std::function<std::string()>& fn) {
    if (geteuid() != 0) return fn();
    return InChild([&] {
        return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 ? fn()
                                                                                          : std::string("no other user");
    });
}

// A folder of the ordinary user 65534 (when running as root) in dir, which is opened to others.
std::string OrdinaryUserFolder(const std::string& dir) {
    const std::string home = dir + "/home";
    if (chmod(dir.c_str(), 0755) != 0 || mkdir(home.c_str(), 0755) != 0) return "";
    if (geteuid() == 0 && chown(home.c_str(), kNobody, kNobody) != 0) return "";
    return home;
}

// Locks up the bundle at app as unzip may restore it from an archive: a folder that its user may
// not even read, one they may only read, read-only files, links to outside (a folder that must
// keep its mode and its file), and app itself read-only with mode.
void LockBundle(const std::string& app, const std::string& outside, mode_t mode) {
    const std::string resources = app + "/Contents/Resources";
    mkdir((resources + "/sealed").c_str(), 0755);
    mkdir((resources + "/sealed/deeper").c_str(), 0755);
    WriteFile(resources + "/sealed/deeper/file", "x", 0400);
    symlink(outside.c_str(), (resources + "/sealed/outside").c_str());
    symlink((outside + "/keep").c_str(), (app + "/Contents/keep").c_str());
    chmod((resources + "/sealed/deeper").c_str(), 0);
    chmod((resources + "/sealed").c_str(), 0500);
    chmod(resources.c_str(), 0555);
    chmod((app + "/Contents/MacOS").c_str(), 0500);
    chmod((app + "/Contents").c_str(), 0555);
    chmod(app.c_str(), mode);
}

// The folder that the locked bundles link to: read-only, with one file.
std::string MakeOutside(const std::string& home) {
    const std::string outside = home + "/outside";
    mkdir(outside.c_str(), 0755);
    WriteFile(outside + "/keep", "keep", 0444);
    chmod(outside.c_str(), 0555);
    return outside;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ",") + n;
    return text;
}

class UpdateInstallTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string apps_ = dir_.path + "/Applications";
    std::string app_;

    void SetUp() override {
        mkdir(apps_.c_str(), 0755);
        app_ = MakeBundle(apps_, "1.0.1");
        FakePlatformReset();
        FakeSetBundle(PLM_BUNDLE_ID, app_ + "/Contents/Resources", app_ + "/Contents/MacOS/pelmora");
        g_SpawnCalls = 0;
        g_SpawnAnswer = [] { return true; };
        g_SpawnRelaunch = FakeSpawn;
        g_UpdateRename = RealRename;
    }
    // A staging folder beside the app holding Pelmora.app of version 1.0.2.
    std::string Stage(const std::string& where = "") {
        const std::string staging = MakeTempFolder(where.empty() ? apps_ : where, StagingFolderPrefix());
        return MakeBundle(staging, "1.0.2");
    }
    std::string Version(const std::string& app) { return ReadPlistString(app, "CFBundleShortVersionString"); }
};

TEST_F(UpdateInstallTest, TheStagedBundleTakesTheAppsPlaceAndTheOldOneIsKeptForTheScript) {
    const std::string staged = Stage();
    ASSERT_EQ(MacInstallStagedUpdate(staged), "");
    EXPECT_EQ(g_SpawnCalls, 1);
    EXPECT_EQ(Version(app_), "1.0.2");
    const std::vector<std::string> entries = Entries(apps_);
    ASSERT_EQ(entries.size(), 2u) << "the staging folder is gone";
    EXPECT_EQ(entries[0].rfind(OldCopyPrefix(), 0), 0u);
    EXPECT_EQ(Version(apps_ + "/" + entries[0]), "1.0.1");
}

// A kill at any point of the swap (before each rename, while the relaunch starts, or during the
// undo after a relaunch that failed) leaves a complete Pelmora.app, old or new, and the next
// start's clean-up leaves that bundle alone.
TEST_F(UpdateInstallTest, AKillAtAnyStepOfTheSwapLeavesACompleteAppAndTheCleanUpTheRest) {
    std::vector<SealEntry> oldEntries, newEntries;
    ASSERT_TRUE(ReadBundleEntries(app_, oldEntries));
    {
        TempDir probe;
        ASSERT_TRUE(ReadBundleEntries(MakeBundle(probe.path, "1.0.2"), newEntries));
    }
    auto version = [&](const std::string& app) {
        std::vector<SealEntry> entries;
        if (!ReadBundleEntries(app, entries)) return std::string("unreadable");
        return entries == oldEntries ? std::string("old") : entries == newEntries ? std::string("new")
                                                                                    : std::string("incomplete");
    };
    for (const bool relaunchStarts : {true, false}) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE(std::string(relaunchStarts ? "relaunch starts" : "relaunch fails") + ", kill at step " +
                         std::to_string(step));
            RemoveAll(apps_);
            mkdir(apps_.c_str(), 0755);
            MakeBundle(apps_, "1.0.1");
            const std::string staged = Stage();
            const pid_t child = fork();
            if (child == 0) {
                // Steps: each rename, then the relaunch's start.
                g_Steps = 0;
                g_KillBefore = step;
                g_UpdateRename = KillingRename;
                g_SpawnAnswer = [&] {
                    if (++g_Steps == g_KillBefore) raise(SIGKILL);
                    return relaunchStarts;
                };
                _exit(MacInstallStagedUpdate(staged).empty() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            ASSERT_TRUE(killed || WIFEXITED(status));
            if (!killed) {
                EXPECT_EQ(WEXITSTATUS(status), relaunchStarts ? 0 : 1);
            }
            const std::string before = version(app_);
            EXPECT_TRUE(before == "old" || before == "new") << before;
            if (!killed) {
                EXPECT_EQ(before, relaunchStarts ? "new" : "old");
            }

            CleanupUpdateTempFiles();
            EXPECT_EQ(Entries(apps_), std::vector<std::string>{"Pelmora.app"});
            EXPECT_EQ(version(app_), before);
            if (!killed) break;
            ASSERT_LT(step, 20);
        }
    }
}

TEST_F(UpdateInstallTest, ARelaunchThatCannotStartPutsTheOldBundleBack) {
    g_SpawnAnswer = [] { return false; };
    EXPECT_EQ(MacInstallStagedUpdate(Stage()), kMsgCouldNotInstall);
    EXPECT_EQ(Version(app_), "1.0.1");
    EXPECT_EQ(Entries(apps_), std::vector<std::string>{"Pelmora.app"});
}

TEST_F(UpdateInstallTest, AnUndoThatFailsKeepsBothCopiesAndSaysWhere) {
    const std::string staged = Stage();
    // The relaunch fails, and so does the exchange that would undo the swap: nothing is deleted.
    g_SpawnAnswer = [] {
        g_UpdateRename = [](const char*, const char*, unsigned) {
            errno = EIO;
            return -1;
        };
        return false;
    };
    const std::string message = MacInstallStagedUpdate(staged);
    EXPECT_EQ(message.rfind("Update failed: the update could not be installed, and Pelmora could not be put back", 0), 0u)
        << message;
    EXPECT_EQ(Version(app_), "1.0.2") << "the new bundle stays where it is";
    std::string old;
    for (const std::string& n : Entries(apps_))
        if (n.rfind(OldCopyPrefix(), 0) == 0) old = apps_ + "/" + n;
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(Version(old), "1.0.1");
    EXPECT_EQ(message, RollbackFailedMessage(old, app_));
}

// Renames of the swap that fail one at a time: the exchange itself (a volume without atomic
// exchange answers EINVAL), and moving the old bundle aside, with or without the exchange back.
int g_RenameCalls = 0;
std::vector<int> g_RenameErrors;  // per call: 0 to rename, else the errno to fail with
int FailingRename(const char* from, const char* to, unsigned flags) {
    const size_t call = static_cast<size_t>(g_RenameCalls++);
    if (call < g_RenameErrors.size() && g_RenameErrors[call] != 0) {
        errno = g_RenameErrors[call];
        return -1;
    }
    return RealRename(from, to, flags);
}

TEST_F(UpdateInstallTest, ASwapThatCannotBeMadeAtomicallyChangesNothing) {
    struct Case {
        const char* name;
        std::vector<int> errors;
        const char* appVersion;
    };
    const Case cases[] = {
        {"no atomic exchange on this volume", {EINVAL}, "1.0.1"},
        {"the exchange fails", {EIO}, "1.0.1"},
        {"the old bundle cannot move aside", {0, EIO}, "1.0.1"},
        {"nor can the exchange be undone", {0, EIO, EIO}, "1.0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveAll(apps_);
        mkdir(apps_.c_str(), 0755);
        MakeBundle(apps_, "1.0.1");
        const std::string staged = Stage();
        g_SpawnCalls = 0;
        g_RenameCalls = 0;
        g_RenameErrors = c.errors;
        g_UpdateRename = FailingRename;
        const std::string message = MacInstallStagedUpdate(staged);
        g_UpdateRename = RealRename;
        EXPECT_EQ(g_SpawnCalls, 0);
        EXPECT_EQ(Version(app_), c.appVersion);
        if (c.errors.size() == 3) {
            EXPECT_EQ(message, RollbackFailedMessage(staged, app_));
            EXPECT_EQ(Version(staged), "1.0.1");
            continue;
        }
        EXPECT_EQ(message, c.errors[0] == EINVAL ? SwapUnsupportedMessage() : std::string(kMsgCouldNotInstall));
        EXPECT_EQ(Entries(apps_), std::vector<std::string>{"Pelmora.app"});
    }
    EXPECT_EQ(SwapUnsupportedMessage(),
              std::string("Update failed: the disk that holds Pelmora can't swap apps in one step, so nothing was "
                          "changed. Download the new version from ") + PLM_WEB_HOST + " instead.");
}

TEST_F(UpdateInstallTest, AStagedBundleNotBesideTheAppIsRefusedAndRemoved) {
    const std::string elsewhere = dir_.path + "/elsewhere";
    mkdir(elsewhere.c_str(), 0755);
    const std::string staged = Stage(elsewhere);
    EXPECT_EQ(MacInstallStagedUpdate(staged), kMsgCouldNotInstall);
    EXPECT_FALSE(Exists(ParentFolder(staged)));
    EXPECT_EQ(Version(app_), "1.0.1");
    EXPECT_EQ(g_SpawnCalls, 0);

    // A staged bundle whose executable is missing, or cannot run (unpacked 0644 from an archive
    // without Unix modes), is refused before anything moves: it could not start after the swap.
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "not executable");
        const std::string broken = Stage();
        const std::string executable = broken + "/Contents/MacOS/pelmora";
        ASSERT_EQ(missing ? unlink(executable.c_str()) : chmod(executable.c_str(), 0644), 0);
        EXPECT_EQ(MacInstallStagedUpdate(broken), kMsgCouldNotInstall);
        EXPECT_EQ(Entries(apps_), std::vector<std::string>{"Pelmora.app"});
        EXPECT_EQ(Version(app_), "1.0.1");
        EXPECT_EQ(g_SpawnCalls, 0);
    }
}

// The relaunch script itself: it waits while the old process lives (a zombie counts as ended,
// whoever fails to reap it), then deletes the old copy and runs the bundle's executable.
TEST_F(UpdateInstallTest, TheRelaunchScriptWaitsForTheOldProcessThenRunsTheNewBundle) {
    const std::string old = apps_ + "/" + OldCopyPrefix() + "0123456789abcdef";
    mkdir(old.c_str(), 0755);
    const std::string marker = dir_.path + "/started";
    WriteFile(app_ + "/Contents/MacOS/pelmora", "#!/bin/sh\necho \"$0\" > '" + marker + "'\n", 0755);
    // Before the fork: the old process cannot end sooner than 600 ms after this, however late
    // this process runs again.
    const auto start = std::chrono::steady_clock::now();
    const pid_t oldProcess = fork();
    if (oldProcess == 0) {
        usleep(600 * 1000);
        _exit(0);
    }
    EXPECT_TRUE(RunTool({"/bin/sh", "-c", kRelaunchScript, "sh", std::to_string(oldProcess), old, app_, "pelmora",
                         ProcessStartTime(oldProcess)}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(Exists(old));
    EXPECT_EQ(ReadFile(marker), app_ + "/Contents/MacOS/pelmora\n");
    waitpid(oldProcess, nullptr, 0);
}

// While the old process ends, its first thread can be a zombie while the others still run and
// keep its files open, the single-instance lock among them: a new version started then would
// find the lock held, take itself for a second start and quit, leaving nothing running.
TEST_F(UpdateInstallTest, TheRelaunchScriptWaitsForTheLastThreadOfTheOldProcess) {
    const std::string old = apps_ + "/" + OldCopyPrefix() + "0123456789abcdef";
    mkdir(old.c_str(), 0755);
    const std::string lock = dir_.path + "/instance.lock";
    const std::string marker = dir_.path + "/started";
    WriteFile(app_ + "/Contents/MacOS/pelmora",
              "#!/bin/sh\nif flock -n '" + lock + "' true; then echo free; else echo held; fi > '" + marker + "'\n", 0755);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const auto start = std::chrono::steady_clock::now();  // before the fork, as above
    const pid_t oldProcess = fork();
    if (oldProcess == 0) {
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        std::thread([] {
            usleep(600 * 1000);
            _exit(0);
        }).detach();
        (void)!write(ready[1], "r", 1);
        syscall(SYS_exit, 0);  // only the first thread ends (no unwinding); the process lives on
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_TRUE(RunTool({"/bin/sh", "-c", kRelaunchScript, "sh", std::to_string(oldProcess), old, app_, "pelmora"}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(ReadFile(marker), "free\n") << "the new version started while the old process still held its lock";
    EXPECT_FALSE(Exists(old));
    waitpid(oldProcess, nullptr, 0);
}

// A pid taken over by another process after the old one ended: its start time differs, and the
// script runs the new bundle at once instead of waiting for that process.
TEST_F(UpdateInstallTest, TheRelaunchScriptDoesNotWaitForAProcessThatReusedThePid) {
    const std::string marker = dir_.path + "/started";
    WriteFile(app_ + "/Contents/MacOS/pelmora", "#!/bin/sh\necho started > '" + marker + "'\n", 0755);
    const pid_t other = fork();
    if (other == 0) {
        sleep(60);
        _exit(0);
    }
    const std::string startTime = ProcessStartTime(other);
    ASSERT_FALSE(startTime.empty());
    EXPECT_EQ(ProcessStartTime(other), startTime);
    const std::string otherStart = std::to_string(std::stoull(startTime) + 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunTool({"/bin/sh", "-c", kRelaunchScript, "sh", std::to_string(other), dir_.path + "/none", app_,
                         "pelmora", otherStart}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(ReadFile(marker), "started\n");
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// The script runs as the user who installed the update: an old copy whose folders that user
// cannot write is removed all the same. An old copy that is a link is removed as a link: the
// folder it names keeps its mode.
TEST_F(UpdateInstallTest, TheRelaunchScriptRemovesAnOldCopyWhoseFoldersTheUserCannotWrite) {
    const std::string home = OrdinaryUserFolder(dir_.path);
    ASSERT_FALSE(home.empty());
    const std::string apps = home + "/Applications", marker = home + "/started";
    const std::string old = apps + "/" + OldCopyPrefix() + "0123456789abcdef";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "the old copy is a link" : "the old copy is a locked bundle");
        const std::string text = AsOrdinaryUser([&] {
            mkdir(apps.c_str(), 0755);
            const std::string app = MakeBundle(apps, "1.0.2", 1, "echo started > '" + marker + "'");
            const std::string outside = MakeOutside(home);
            if (link) {
                symlink(outside.c_str(), old.c_str());
            } else {
                const std::string scratch = MakeTempFolder(home, "scratch-");
                rename(MakeBundle(scratch, "1.0.1").c_str(), old.c_str());
                LockBundle(old, outside, 0500);
            }
            // A process that has ended: the script does not wait.
            const pid_t ended = fork();
            if (ended == 0) _exit(0);
            waitpid(ended, nullptr, 0);
            const bool ran = RunTool({"/bin/sh", "-c", kRelaunchScript, "sh", std::to_string(ended), old, app, "pelmora"});
            return std::string(ran ? "ran" : "failed") + "|" + Joined(Entries(apps)) + "|" + ReadFile(marker);
        });
        EXPECT_EQ(text, "ran|Pelmora.app|started\n");
        struct stat st{};
        ASSERT_EQ(lstat((home + "/outside").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0555u) << "a link was followed";
        EXPECT_EQ(ReadFile(home + "/outside/keep"), "keep");
        RemoveAll(home + "/outside");
        unlink(marker.c_str());
    }
}

TEST_F(UpdateInstallTest, TheStartUpCleanUpRemovesOnlyOwnLeftoverFolders) {
    const std::string tmp = dir_.path + "/tmp";
    mkdir(tmp.c_str(), 0700);
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string download = MakeTempFolder(tmp, DownloadFolderPrefix());
    WriteFile(download + "/update.zip", "zip");
    const std::string staging = ParentFolder(Stage());
    const std::string old = apps_ + "/" + OldCopyPrefix() + "0123456789abcdef";
    mkdir(old.c_str(), 0755);
    MakeBundle(old, "1.0.0");
    // Not ours to remove: a link and a file with a leftover's name, an unrelated folder.
    const std::string target = dir_.path + "/precious";
    mkdir(target.c_str(), 0755);
    WriteFile(target + "/keep", "x");
    symlink(target.c_str(), (apps_ + "/" + StagingFolderPrefix() + "link").c_str());
    WriteFile(apps_ + "/" + OldCopyPrefix() + "file", "x");
    mkdir((apps_ + "/Other.app").c_str(), 0755);
    bool otherUser = false;
    const std::string foreign = apps_ + "/" + OldCopyPrefix() + "foreign";
    if (geteuid() == 0) {
        mkdir(foreign.c_str(), 0755);
        otherUser = chown(foreign.c_str(), 65534, 65534) == 0;
    }

    CleanupUpdateTempFiles();
    EXPECT_TRUE(Entries(tmp).empty());
    EXPECT_FALSE(Exists(staging));
    EXPECT_FALSE(Exists(old));
    std::vector<std::string> expected{OldCopyPrefix() + "file", StagingFolderPrefix() + "link", "Other.app", "Pelmora.app"};
    if (otherUser) expected.insert(expected.begin() + 1, OldCopyPrefix() + "foreign");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(apps_), expected);
    EXPECT_TRUE(Exists(target + "/keep"));
}

// An ordinary user can empty only folders they may read and write: the start-up clean-up makes
// the user's own folders so first, whatever modes an archive or the installed bundle gave them,
// and follows no link while it does.
TEST_F(UpdateInstallTest, TheCleanUpRemovesLeftoversWhoseFoldersTheUserCannotWrite) {
    const std::string home = OrdinaryUserFolder(dir_.path);
    ASSERT_FALSE(home.empty());
    const std::string apps = home + "/Applications", tmp = home + "/tmp";
    const std::string app = apps + "/Pelmora.app";
    FakeSetBundle(PLM_BUNDLE_ID, app + "/Contents/Resources", app + "/Contents/MacOS/pelmora");
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string left = AsOrdinaryUser([&] {
        mkdir(apps.c_str(), 0755);
        mkdir(tmp.c_str(), 0700);
        MakeBundle(apps, "1.0.1");
        const std::string outside = MakeOutside(home);
        const std::string download = MakeTempFolder(tmp, DownloadFolderPrefix());
        LockBundle(MakeBundle(download, "1.0.2"), outside, 0555);
        chmod(download.c_str(), 0500);
        const std::string staging = MakeTempFolder(apps, StagingFolderPrefix());
        LockBundle(MakeBundle(staging, "1.0.2"), outside, 0500);
        chmod(staging.c_str(), 0);
        const std::string scratch = MakeTempFolder(home, "scratch-");
        const std::string old = apps + "/" + OldCopyPrefix() + "0123456789abcdef";
        rename(MakeBundle(scratch, "1.0.0").c_str(), old.c_str());
        LockBundle(old, outside, 0);
        CleanupUpdateTempFiles();
        return Joined(Entries(apps)) + "|" + Joined(Entries(tmp));
    });
    EXPECT_EQ(left, "Pelmora.app|");
    struct stat st{};
    ASSERT_EQ(lstat((home + "/outside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u) << "a link was followed";
    EXPECT_EQ(ReadFile(home + "/outside/keep"), "keep");
    EXPECT_EQ(ReadPlistString(app, "CFBundleShortVersionString"), "1.0.1");
}

// Removal holds one folder open at a time: a tree deeper than the descriptors the process may
// open goes all the same.
TEST_F(UpdateInstallTest, RemoveTreeRemovesATreeDeeperThanTheOpenFileLimit) {
    const std::string top = dir_.path + "/deep";
    std::string path = top;
    for (int depth = 0; depth < 200; ++depth, path += "/d") ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    WriteFile(path + "/file", "x");
    const std::string left = InChild([&] {
        const rlimit few{48, 48};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("no limit");
        RemoveTree(top);
        return std::string(Exists(top) ? "left" : "");
    });
    EXPECT_EQ(left, "");
}

TEST_F(UpdateInstallTest, TheCleanUpSparesTheRunningBundleWhenItIsAKeptCopy) {
    const std::string old = apps_ + "/" + OldCopyPrefix() + "0123456789abcdef";
    mkdir(old.c_str(), 0755);
    const std::string running = MakeBundle(old, "1.0.1");
    FakeSetBundle(PLM_BUNDLE_ID, running + "/Contents/Resources", running + "/Contents/MacOS/pelmora");
    CleanupUpdateTempFiles();
    EXPECT_TRUE(Exists(running + "/Contents/Info.plist"));
}

TEST_F(UpdateInstallTest, OutsideABundleThereIsNothingToUpdateOrClean) {
    FakeSetBundle("", ".", "/usr/bin/pelmora");
    EXPECT_EQ(OwnAppPath(), "");
    std::string staged;
    EXPECT_EQ(MacDownloadAndStageUpdate(UpdateManifestInfo{"mac-amber", "1.0.2", "https://x/y", std::string(64, 'a'), ""},
                                        [](uint64_t, uint64_t) { return true; }, staged),
              kMsgCantUpdateHere);
    EXPECT_EQ(MacDownloadAndStageUpdate(UpdateManifestInfo{"mac-amber", "1.0.2", "http://x/y", std::string(64, 'a'), ""},
                                        [](uint64_t, uint64_t) { return true; }, staged),
              kMsgBadLink);
    EXPECT_EQ(MacInstallStagedUpdate(Stage()), kMsgCouldNotInstall);
}

TEST_F(UpdateInstallTest, BundlesThatCannotReplaceThemselvesAreRefusedBeforeAnyDownload) {
    const UpdateManifestInfo info{"mac-amber", "1.0.2", "https://127.0.0.1:1/never", std::string(64, 'a'), ""};
    auto attempt = [&](const std::string& app) {
        FakeSetBundle(PLM_BUNDLE_ID, app + "/Contents/Resources", app + "/Contents/MacOS/pelmora");
        std::string staged;
        return MacDownloadAndStageUpdate(info, [](uint64_t, uint64_t) { return true; }, staged);
    };
    const std::string translocated = dir_.path + "/AppTranslocation/x";
    updatetest::Run({"mkdir", "-p", translocated});
    EXPECT_EQ(attempt(MakeBundle(translocated, "1.0.1")), kMsgCantUpdateHere);
    const std::string plain = dir_.path + "/Pelmora";
    mkdir(plain.c_str(), 0755);
    EXPECT_EQ(attempt(plain), kMsgCantUpdateHere);
    EXPECT_EQ(NoWriteAccessMessage("/opt/apps"),
              std::string("Update failed: your Mac account can't change apps in /opt/apps. Download the new version from ") +
                  PLM_WEB_HOST + " instead.");

    // No write access: root may write anywhere, so the attempt runs in a child as another user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(dir_.path.c_str(), 0755), 0);
    const uid_t nobody = kNobody;
    const std::string tmp = dir_.path + "/tmp";
    mkdir(tmp.c_str(), 0700);
    ASSERT_EQ(chown(tmp.c_str(), nobody, nobody), 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    auto attemptAs = [&](const std::string& app) { return AsOrdinaryUser([&] { return attempt(app); }); };
    struct Case {
        const char* name;
        bool ownFolder, ownApp;
    };
    const Case cases[] = {{"neither the folder nor the bundle", false, false},
                          {"the bundle but not its folder", false, true},
                          {"the folder but not the bundle", true, false},
                          {"both (the download is tried)", true, true}};
    for (const Case& c : cases) {
        const std::string folder = MakeTempFolder(dir_.path, "apps-");
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        const std::string app = MakeBundle(folder, "1.0.1");
        ASSERT_EQ(c.ownFolder ? chown(folder.c_str(), nobody, nobody) : 0, 0);
        ASSERT_EQ(c.ownApp ? chown(app.c_str(), nobody, nobody) : 0, 0);
        EXPECT_EQ(attemptAs(app), c.ownFolder && c.ownApp ? kMsgIncomplete : NoWriteAccessMessage(folder)) << c.name;
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"Pelmora.app"}) << c.name;
        EXPECT_TRUE(Entries(tmp).empty()) << c.name;
    }
}

TEST_F(UpdateInstallTest, ArchiveListingsThatCouldWriteOutsideTheStagingFolderAreRefused) {
    const uint32_t kFile = 0100644, kDir = 040755, kLink = 0120777;
    // unzip names an entry by its Unicode Path field: one below the link, under a harmless name.
    ZipEntry renamedInCentral{"Pelmora.app/z.txt", "x"}, renamedInLocal = renamedInCentral;
    renamedInCentral.centralExtra = UnicodePathExtra("Pelmora.app/z.txt", "Pelmora.app/l/pwned.txt");
    renamedInLocal.localExtra = renamedInCentral.centralExtra;
    ZipEntry commentPastTheEnd{"Pelmora.app/a", "x"};
    commentPastTheEnd.commentLength = 1;
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        bool safe;
    };
    const Case cases[] = {
        {"a plain bundle", {{"Pelmora.app/", "", kDir}, {"Pelmora.app/Contents/a", "x", kFile},
                            {"Pelmora.app/Contents/l", "a", kLink}}, true},
        {"an absolute path", {{"/tmp/evil", "x", kFile}}, false},
        {"a .. component", {{"Pelmora.app/../../evil", "x", kFile}}, false},
        {"a bare ..", {{"..", "", kDir}}, false},
        {"a . component", {{"Pelmora.app/./a", "x", kFile}}, false},
        {"an empty component", {{"Pelmora.app//a", "x", kFile}}, false},
        {"a backslash", {{"Pelmora.app\\..\\evil", "x", kFile}}, false},
        {"a duplicate name", {{"Pelmora.app/a", "x", kFile}, {"Pelmora.app/a", "y", kFile}}, false},
        {"a file below a link", {{"Pelmora.app/l", "/tmp", kLink}, {"Pelmora.app/l/evil", "x", kFile}}, false},
        {"a device", {{"Pelmora.app/dev", "", 020644}}, false},
        {"an encrypted entry", {{"Pelmora.app/a", "x", kFile, true}}, false},
        {"a Unicode Path in the central header", {{"Pelmora.app/l", "/tmp", kLink}, renamedInCentral}, false},
        {"a Unicode Path in the local header", {{"Pelmora.app/l", "/tmp", kLink}, renamedInLocal}, false},
        {"a last entry whose comment runs past the directory", {{"Pelmora.app/b", "y"}, commentPastTheEnd}, false},
    };
    for (const Case& c : cases) {
        const std::string zip = dir_.path + "/case.zip";
        ASSERT_TRUE(WriteZip(zip, c.entries));
        EXPECT_EQ(ZipListingIsSafe(zip), c.safe) << c.name;
    }
    const std::string renamed = dir_.path + "/renamed.zip";
    ASSERT_TRUE(WriteZip(renamed, {renamedInCentral}));
    std::string names;
    updatetest::Run({"/usr/bin/unzip", "-Z1", renamed}, &names, true);
    EXPECT_EQ(names, "Pelmora.app/l/pwned.txt\n") << "the name unzip would write";
    WriteFile(dir_.path + "/junk.zip", "not an archive");
    EXPECT_FALSE(ZipListingIsSafe(dir_.path + "/junk.zip"));
    EXPECT_FALSE(ZipListingIsSafe(dir_.path + "/missing.zip"));
}

// unzip reads every entry of the central directory whatever the end record counts, and accepts
// a count off by a multiple of 65536: every entry must be checked, and the count must agree.
TEST_F(UpdateInstallTest, EveryEntryOfTheDirectoryIsCheckedWhateverTheEndRecordCounts) {
    const std::vector<ZipEntry> two{{"Pelmora.app/a", "a"}, {"Pelmora.app/b", "b"}};
    // 65,536 empty entries, then one that declares 1 byte and inflates to 1 MiB: 65,537 counted as 1.
    std::vector<ZipEntry> many;
    many.reserve(65537);
    for (int i = 0; i < 65536; ++i) many.push_back({"Pelmora.app/f" + std::to_string(i), ""});
    ZipEntry bomb{"Pelmora.app/bomb", std::string(1 << 20, '\0')};
    bomb.deflate = true;
    bomb.declaredSize = 1;
    many.push_back(bomb);
    struct Case {
        const char* name;
        const std::vector<ZipEntry>& entries;
        int64_t count;
        std::string refusal;
    };
    const Case cases[] = {
        {"two entries counted as two", two, 2, ""},
        {"two entries counted as one", two, 1, kMsgCantUnpack},
        {"two entries counted as three", two, 3, kMsgCantUnpack},
        {"65,537 entries counted as one", many, 1, kMsgCantUnpack},
    };
    const std::string zip = dir_.path + "/case.zip";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteZip(zip, c.entries, c.count));
        EXPECT_EQ(UnpackRefusal(zip, apps_), c.refusal);
        if (c.count == 1) {
            // What unzip would unpack: every entry.
            std::string names;
            updatetest::Run({"/usr/bin/unzip", "-Z1", zip}, &names, true);
            EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), static_cast<long>(c.entries.size()));
        }
    }
}

// unzip restores links made on more hosts than Unix: VMS, Atari, BeOS and AtheOS by the mode in
// the upper half of the attributes (or in an ASi Unix extra field when that half is 0), MS-DOS
// when that mode's owner bits agree with the DOS flags. Whatever unzip makes a link counts as
// one: nothing may be listed below it.
TEST_F(UpdateInstallTest, EveryEntryThatUnzipRestoresAsALinkCountsAsOne) {
    struct Case {
        const char* name;
        int64_t attributes;
        std::string extra;
    };
    const Case cases[] = {
        {"a link mode", int64_t{0120777} << 16, ""},
        {"a link mode whose owner bits agree with writable DOS flags", int64_t{0120644} << 16, ""},
        {"a link mode whose owner bits agree with read-only DOS flags", int64_t{0120444} << 16 | 1, ""},
        {"a link mode in an ASi Unix extra field", 0, AsiUnixExtra(0120777)},
        {"a file mode", int64_t{0100644} << 16, ""},
    };
    const std::string zip = dir_.path + "/case.zip";
    for (uint8_t host = 0; host < 32; ++host) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", made by host " + std::to_string(host));
            ZipEntry link{"Pelmora.app/l", "target"};
            link.host = host;
            link.attributes = c.attributes;
            link.extra = c.extra;
            ASSERT_TRUE(WriteZip(zip, {link}));
            const std::string out = MakeTempFolder(dir_.path, "unzipped-");
            ASSERT_TRUE(RunTool({"/usr/bin/unzip", "-qq", "-n", zip, "-d", out}));
            struct stat st{};
            const bool unzipMadeALink = lstat((out + "/Pelmora.app/l").c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            if (host == 3 && c.attributes == int64_t{0120777} << 16) {
                ASSERT_TRUE(unzipMadeALink);
            }
            ASSERT_TRUE(WriteZip(zip, {link, {"Pelmora.app/l/planted", "x"}}));
            EXPECT_EQ(ZipListingIsSafe(zip), !unzipMadeALink);
        }
    }
}

// unzip writes what an entry's data inflates to, whatever size the headers declare: the data is
// checked against the listing, and the listing against the limit and the free space, before it
// runs.
TEST_F(UpdateInstallTest, UnpackingIsBoundedByTheListingItsDataAndTheFreeSpace) {
    const std::string zeros(4 << 20, '\0');
    auto deflated = [](const std::string& name, const std::string& data, int64_t declared = -1) {
        ZipEntry e{name, data};
        e.deflate = true;
        e.declaredSize = declared;
        return e;
    };
    auto stored = [](const std::string& name, const std::string& data, int64_t declared) {
        ZipEntry e{name, data};
        e.declaredSize = declared;
        return e;
    };
    const int64_t half = kUpdateUnpackLimit / 2;
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string refusal;
    };
    const Case cases[] = {
        {"stored and deflated entries", {{"Pelmora.app/", "", 040755}, {"Pelmora.app/a", "abc"},
                                         deflated("Pelmora.app/zeros", zeros)}, ""},
        {"deflated data that gives more than declared", {deflated("Pelmora.app/zeros", zeros, 1000)}, kMsgCantUnpack},
        {"deflated data that gives less than declared", {deflated("Pelmora.app/zeros", zeros, (4 << 20) + 1)},
         kMsgCantUnpack},
        {"stored data shorter than declared", {stored("Pelmora.app/a", "abc", 4)}, kMsgCantUnpack},
        // Declared sizes only: the limit is checked before any data is read.
        {"declared sizes that add up to the limit", {deflated("Pelmora.app/a", "", half),
                                                     deflated("Pelmora.app/b", "", kUpdateUnpackLimit - half)},
         kMsgCantUnpack},
        {"declared sizes that add up to one byte more", {deflated("Pelmora.app/a", "", half),
                                                         deflated("Pelmora.app/b", "", kUpdateUnpackLimit - half + 1)},
         kMsgTooLarge},
    };
    const std::string zip = dir_.path + "/case.zip";
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteZip(zip, c.entries));
        EXPECT_EQ(UnpackRefusal(zip, apps_), c.refusal) << c.name;
    }

    // The free space: on a small volume of its own, in a mount namespace of its own so that
    // nothing outlives the child.
    ASSERT_TRUE(WriteZip(zip, {deflated("Pelmora.app/zeros", zeros)}));
    ZipEntry large = deflated("Pelmora.app/large", "", 40 << 20);
    const std::string largeZip = dir_.path + "/large.zip";
    ASSERT_TRUE(WriteZip(largeZip, {large}));
    ZipTotals totals;
    ASSERT_TRUE(ZipListingIsSafe(largeZip, &totals));
    EXPECT_GE(totals.diskBytes, uint64_t{40} << 20);
    const std::string small = dir_.path + "/small";
    mkdir(small.c_str(), 0755);
    const std::string text = InChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=96m") != 0)
            return std::string("no mount");
        return UnpackRefusal(zip, small) + "|" + UnpackRefusal(largeZip, small);
    });
    if (text == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(text, "|" + NoRoomMessage(totals.diskBytes + kUpdateUnpackReserve));
    EXPECT_EQ(NoRoomMessage(40000001),
              "Update failed: the disk that holds Pelmora does not have the 41 MB of free space that the update "
              "needs. Free some space and try again.");
}

TEST_F(UpdateInstallTest, UnpackedLinksMustResolveInsideTheStagingFolder) {
    struct Case {
        const char* target;
        bool contained;
    };
    const Case cases[] = {{"Contents/Info.plist", true}, {"../Pelmora.app", true}, {"../../", false},
                          {"/etc/passwd", false}, {"missing", false}, {"../../../../../../tmp", false}};
    for (const Case& c : cases) {
        const std::string staging = MakeTempFolder(dir_.path, "stage-");
        const std::string app = MakeBundle(staging, "1.0.2");
        ASSERT_EQ(symlink(c.target, (app + "/link").c_str()), 0);
        EXPECT_EQ(UnpackedTreeIsContained(staging), c.contained) << c.target;
    }
    // unzip restores an escaping link from a listing that looks harmless; the tree check after
    // unpacking catches it.
    const std::string zip = dir_.path + "/escape.zip";
    ASSERT_TRUE(WriteZip(zip, {{"Pelmora.app/", "", 040755}, {"Pelmora.app/out", "../../..", 0120777}}));
    ASSERT_TRUE(ZipListingIsSafe(zip));
    const std::string staging = MakeTempFolder(dir_.path, "stage-");
    ASSERT_TRUE(RunTool({"/usr/bin/unzip", "-qq", "-n", zip, "-d", staging}));
    EXPECT_FALSE(UnpackedTreeIsContained(staging));
}

TEST_F(UpdateInstallTest, RunToolSucceedsOnlyForANormalExitWithStatusZero) {
    EXPECT_TRUE(RunTool({"/bin/sh", "-c", "echo noise; echo noise >&2; exit 0"}));
    EXPECT_FALSE(RunTool({"/bin/sh", "-c", "exit 3"}));
    EXPECT_FALSE(RunTool({"/bin/sh", "-c", "kill -KILL $$"}));
    EXPECT_FALSE(RunTool({"/bin/sh", "-c", "kill -SEGV $$"}));
    EXPECT_FALSE(RunTool({"/nonexistent/tool"}));
    EXPECT_FALSE(RunTool({"sh", "-c", "exit 0"})) << "no PATH search";
    EXPECT_FALSE(RunTool({}));
    EXPECT_TRUE(RunTool({"/bin/sh", "-c", "read x; test -z \"$x\""})) << "stdin is /dev/null";
}

TEST_F(UpdateInstallTest, ReadPlistStringReadsStringValuesOnly) {
    WriteFile(app_ + "/Contents/Info.plist",
              "<plist><dict>\n<key>A</key>\n  <string>x &amp; &lt;y&gt;</string>\n<key>N</key><integer>3</integer>\n"
              "<key>E</key><string></string>\n</dict></plist>\n");
    EXPECT_EQ(ReadPlistString(app_, "A"), "x & <y>");
    EXPECT_EQ(ReadPlistString(app_, "N"), "");
    EXPECT_EQ(ReadPlistString(app_, "E"), "");
    EXPECT_EQ(ReadPlistString(app_, "Missing"), "");
    EXPECT_EQ(ReadPlistString(dir_.path + "/none.app", "A"), "");
}

}  // namespace
