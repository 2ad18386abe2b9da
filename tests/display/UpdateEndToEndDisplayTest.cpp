// The self-updater end to end under Xvfb: a bundle built here from the test build (1.0.1), a
// newer release (1.0.2) made with tools/release.sh and served by a loopback HTTPS server; the
// page offers it, its Install button downloads, verifies and swaps it, the old process ends, the
// new version starts by itself with its page ready, and that start has cleaned up.
// The test bundle's executable takes the test's key, certificate pin, CA file and host
// redirection from PLM_TEST_UPDATE_* (app/TestHook.cpp); TLS verification stays on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "UpdateTestSupport.h"
#include "support/AppProcess.h"
#include "support/XServer.h"

namespace {

using namespace updatetest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string Readlink(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Processes running exe, other than the one given.
std::vector<pid_t> ProcessesOf(const std::string& exe) {
    std::vector<pid_t> pids;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid > 0 && Readlink("/proc/" + std::string(e->d_name) + "/exe") == exe) pids.push_back(pid);
        }
        closedir(d);
    }
    return pids;
}

// Pelmora.app of version in folder, from the test build's executable and the real resources.
std::string BuildBundle(const std::string& folder, const std::string& version) {
    const std::string app = folder + "/Pelmora.app";
    const std::string macos = std::string(PLM_APP_EXE).substr(0, std::string(PLM_APP_EXE).rfind('/'));
    Run({"mkdir", "-p", app + "/Contents/MacOS"});
    Run({"cp", "-L", PLM_APP_EXE, macos + "/libwebview.so.0.12", app + "/Contents/MacOS/"});
    Run({"cp", "-RL", std::string(PLM_BUNDLE_DIR) + "/Contents/Resources", app + "/Contents/"});
    std::string plist = ReadFile(std::string(PLM_BUNDLE_DIR) + "/Contents/Info.plist");
    const std::string tag = "<key>CFBundleShortVersionString</key>\n\t<string>";
    const size_t at = plist.find(tag);
    if (at != std::string::npos) plist.replace(at + tag.size(), plist.find('<', at + tag.size()) - at - tag.size(), version);
    WriteFile(app + "/Contents/Info.plist", plist);
    return app;
}

class UpdateEndToEndTest : public ::testing::Test {
protected:
    TestXServer x_;
    TempDir dir_;
    HttpsTestServer server_;
    std::string apps_ = dir_.path + "/Applications";
    std::string tmp_ = dir_.path + "/tmp";
    std::string control_ = dir_.path + "/control";
    std::string home_ = dir_.path + "/home";
    pid_t first_ = -1;

    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(x_));
        for (const std::string& d : {apps_, tmp_, control_, home_}) mkdir(d.c_str(), 0700);
        mkfifo((control_ + "/eval.fifo").c_str(), 0600);
    }
    void TearDown() override {
        if (first_ > 0) {
            kill(first_, SIGKILL);
            waitpid(first_, nullptr, 0);
        }
        for (pid_t pid : ProcessesOf(apps_ + "/Pelmora.app/Contents/MacOS/pelmora")) kill(pid, SIGKILL);
        server_.Stop();
        StopTestXServer(x_);
    }

    std::string Report() { return ReadFile(control_ + "/report.log"); }

    bool Eval(const std::string& script) { return apptest::EvalInPage(control_, script); }
    // Asks the page for the text of expr until the report holds tag + answer.
    bool PageSays(const std::string& expr, const std::string& answer, milliseconds timeout) {
        static int n = 0;
        return WaitFor([&] {
            const std::string tag = "t" + std::to_string(++n) + ":";
            Eval("plmTestReport('" + tag + "' + (" + expr + "))");
            WaitFor([&] { return Report().find(tag) != std::string::npos; }, milliseconds(1000));
            return Report().find(tag + answer) != std::string::npos;
        }, timeout);
    }

    pid_t Launch(const TestSigner& signer, const TestCa& ca) {
        std::string connectTo;
        for (const std::string& e : server_.ConnectTo()) connectTo += (connectTo.empty() ? "" : ",") + e;
        const std::string exe = apps_ + "/Pelmora.app/Contents/MacOS/pelmora";
        const std::string log = control_ + "/output.log";
        // The HTTPS server's threads run: the child only opens, duplicates and executes, so
        // everything it needs is made here.
        const std::vector<std::string> set = {
            "HOME=" + home_, "TMPDIR=" + tmp_, "PLM_TEST_CONTROL=" + control_,
            "PLM_TEST_UPDATE_KEY=" + signer.key.BlobHex(), "PLM_TEST_UPDATE_CERT_SHA1=" + signer.certSha1,
            "PLM_TEST_UPDATE_CA_FILE=" + ca.caPem, "PLM_TEST_UPDATE_CONNECT_TO=" + connectTo};
        std::vector<std::string> env = set;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool keep = name != "XDG_DATA_HOME=" && name != "XDG_CONFIG_HOME=";
            for (const std::string& s : set) keep = keep && s.compare(0, name.size(), name) != 0;
            if (keep) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execve(exe.c_str(), argv, envp.data());
            _exit(127);
        }
        return pid;
    }

    // The test bundle as version 1.0.1 in apps_ and a signed 1.0.2 release served with its
    // manifest, the release's zip served as zipBody makes it of the real one; then the app is
    // started and the page offers the update.
    void StartWithAnUpdateOffered(const std::function<std::string(const std::string&)>& zipBody) {
        ca_ = MakeTestCa(dir_.path);
        signer_ = MakeSigner(dir_.path, "release");
        ASSERT_EQ(signer_.certSha1.size(), 40u);
        ASSERT_TRUE(server_.Start(ca_));
        app_ = BuildBundle(apps_, "1.0.1");
        mkdir(releaseDir_.c_str(), 0755);
        const TestRelease release = MakeRelease(BuildBundle(releaseDir_, "1.0.2"), signer_,
                                                std::string("https://") + PLM_WEB_HOST + "/download/Pelmora.zip", releaseDir_);
        ASSERT_FALSE(release.manifestText.empty());
        server_.Serve("/update/mac-amber.json", release.manifestText);
        server_.Serve("/download/Pelmora.zip", zipBody(ReadFile(release.zip)));

        first_ = Launch(signer_, ca_);
        ASSERT_TRUE(WaitFor([&] { return Report().find("page-ready ") != std::string::npos; }, milliseconds(30000)))
            << ReadFile(control_ + "/output.log");
        // About five seconds after start the page offers the update.
        ASSERT_TRUE(PageSays("document.getElementById('update-banner').classList.contains('hidden')", "false",
                             milliseconds(30000)));
        EXPECT_TRUE(PageSays("document.getElementById('update-text').textContent",
                             "Pelmora 1.0.2 is available (this is 1.0.1).", milliseconds(5000)));
    }

    TestCa ca_;
    TestSigner signer_;
    std::string app_;
    std::string releaseDir_ = dir_.path + "/release";
};

TEST_F(UpdateEndToEndTest, ThePagesInstallReplacesTheProcessWithTheNewVersionWhichCleansUp) {
    ASSERT_NO_FATAL_FAILURE(StartWithAnUpdateOffered([](const std::string& zip) { return zip; }));
    const std::string& app = app_;
    const std::string& releaseDir = releaseDir_;
    // Leftovers of an earlier install, planted after this start's clean-up: the next start
    // must remove them.
    const std::string oldDownload = tmp_ + "/Pelmora-update-" + PLM_BUNDLE_ID + "-oldoldxx";
    const std::string oldStaging = apps_ + "/." + PLM_BUNDLE_ID + "-update-oldoldxx";
    mkdir(oldDownload.c_str(), 0700);
    mkdir(oldStaging.c_str(), 0700);

    ASSERT_TRUE(Eval("document.getElementById('btn-update-install').click()"));

    // The old process quits by itself...
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(first_, &status, WNOHANG) == first_; }, milliseconds(60000)))
        << ReadFile(control_ + "/output.log");
    first_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // ... and the new version starts by itself, from the same place, with its page ready.
    ASSERT_TRUE(WaitFor([&] { return Count(Report(), "page-ready ") >= 2; }, milliseconds(30000)))
        << ReadFile(control_ + "/output.log");
    const std::vector<pid_t> running = ProcessesOf(app + "/Contents/MacOS/pelmora");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(ReadFile(app + "/Contents/_CodeSignature/CodeResources"),
              ReadFile(releaseDir + "/Pelmora.app/Contents/_CodeSignature/CodeResources"));
    EXPECT_NE(ReadFile(app + "/Contents/Info.plist").find("<string>1.0.2</string>"), std::string::npos);
    EXPECT_TRUE(PageSays("typeof window.onUpdateAvailable", "function", milliseconds(10000)));

    // The old copy went with the relaunch; the planted leftovers with the new start's clean-up.
    EXPECT_EQ(Entries(apps_), std::vector<std::string>{"Pelmora.app"});
    EXPECT_FALSE(Exists(oldDownload));
    EXPECT_FALSE(Exists(oldStaging));
    for (const std::string& name : Entries(tmp_)) EXPECT_NE(name.rfind("Pelmora-update-", 0), 0u) << name;

    kill(running[0], SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return ProcessesOf(app + "/Contents/MacOS/pelmora").empty(); }, milliseconds(15000)));
}

// A download that does not match the signed update: the page shows the failure with no progress
// bar under it, and offers the install again.
TEST_F(UpdateEndToEndTest, AFailedUpdateLeavesItsMessageWithoutTheProgressBar) {
    ASSERT_NO_FATAL_FAILURE(StartWithAnUpdateOffered([](std::string zip) {
        zip[zip.size() / 2] = static_cast<char>(zip[zip.size() / 2] ^ 0x5a);
        return zip;
    }));
    // The page notes each time it shows download progress.
    ASSERT_TRUE(Eval("window.plmProgress = 0; const shown = window.onUpdateProgress;"
                     "window.onUpdateProgress = (r, e) => { plmProgress++; shown(r, e); }"));
    ASSERT_TRUE(PageSays("typeof window.plmProgress", "number", milliseconds(10000)));
    ASSERT_TRUE(Eval("document.getElementById('btn-update-install').click()"));
    EXPECT_TRUE(PageSays("document.getElementById('update-text').textContent",
                         "Update failed: the download did not match the signed update. Nothing was changed.",
                         milliseconds(60000)))
        << ReadFile(control_ + "/output.log");
    EXPECT_TRUE(PageSays("window.plmProgress > 0", "true", milliseconds(5000))) << "the download showed its progress";
    EXPECT_TRUE(PageSays("document.getElementById('update-progress').classList.contains('hidden')", "true",
                         milliseconds(5000)));
    EXPECT_TRUE(PageSays("document.getElementById('update-actions').classList.contains('hidden')", "false",
                         milliseconds(5000)));
    EXPECT_EQ(kill(first_, 0), 0) << "the app keeps running";
}

}  // namespace
