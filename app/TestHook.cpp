#include "app/TestHook.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <glib.h>

#include "app/PageBridge.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "update/UpdateSettings.h"

namespace {

std::mutex g_ReportMutex;

const char* ControlDir() {
    static const char* dir = [] {
        const char* d = std::getenv("PLM_TEST_CONTROL");
        return d && *d ? d : nullptr;
    }();
    return dir;
}

void AppendReport(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_ReportMutex);
    std::string path = std::string(ControlDir()) + "/report.log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

// Milliseconds since the process started, from the kernel's start time of this process.
long long MsSinceProcessStart() {
    FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f) return -1;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    // Field 22 (starttime, in clock ticks since boot); the text after ')' starts at field 3.
    int field = 2;
    unsigned long long start = 0;
    for (const char* q = p + 1; *q; ++q) {
        if (*q == ' ') {
            ++field;
            if (field == 22) { start = std::strtoull(q + 1, nullptr, 10); break; }
        }
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return static_cast<long long>(nowMs - start * 1000.0 / ticks);
}

void ReadScripts() {
    const std::string path = std::string(ControlDir()) + "/eval.fifo";
    // Opened for writing too, so the FIFO never reaches end of file between two writers: a
    // writer that found it open can never meet a closed read end (SIGPIPE).
    int fd;
    while ((fd = open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string script = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!script.empty()) PostScriptToMainPage(script);
        }
    }
}

}  // namespace

bool TestHookEnabled() { return ControlDir() != nullptr; }

namespace {

// The updater's trust for the update end-to-end test: a release key, certificate pin, CA file and
// host redirections (comma-separated CURLOPT_CONNECT_TO entries) made by the test, each taken
// from its PLM_TEST_UPDATE_* variable when set.
void ApplyTestUpdateTrust() {
    UpdateTrust trust = CurrentUpdateTrust();
    auto take = [](const char* name, std::string& into) {
        const char* v = std::getenv(name);
        if (v && *v) into = v;
    };
    take("PLM_TEST_UPDATE_KEY", trust.releaseKeyHex);
    take("PLM_TEST_UPDATE_CERT_SHA1", trust.pinnedCertSha1);
    take("PLM_TEST_UPDATE_CA_FILE", trust.caFile);
    std::string connectTo;
    take("PLM_TEST_UPDATE_CONNECT_TO", connectTo);
    for (size_t start = 0; start < connectTo.size();) {
        size_t comma = connectTo.find(',', start);
        if (comma == std::string::npos) comma = connectTo.size();
        if (comma > start) trust.connectTo.push_back(connectTo.substr(start, comma - start));
        start = comma + 1;
    }
    SetUpdateTrustForTesting(trust);
}

// "plmTestFatalError": raises a fatal GLib error on the UI thread, as WebKit's process launcher
// does for a web process that dies before it reports its pid: through g_log with no log domain
// (argument "g_log"), or as GTK does, structured in its domain (argument "structured"); with
// " holding profileMutex" after either, while holding that lock. Never returns.
std::string RaiseFatalError(const std::string& args) {
    std::unique_lock<std::mutex> lock(profileMutex, std::defer_lock);
    if (args.find(" holding profileMutex") != std::string::npos) lock.lock();
    if (args.find("structured") != std::string::npos)
        g_log_structured("Gtk", G_LOG_LEVEL_ERROR, "MESSAGE", "plmTestFatalError: %s", "raised structured");
    else
        g_log(nullptr, G_LOG_LEVEL_ERROR, "plmTestFatalError: %s", "raised through g_log");
    std::abort();  // g_log does not return for an error
}

}  // namespace

void TestHookRegister(Webview* w) {
    if (!TestHookEnabled()) return;
    ApplyTestUpdateTrust();
    WebviewBind(w, "plmTestReport", [](const std::string& args) {
        AppendReport(args);
        return std::string();
    });
    WebviewBind(w, "plmTestFatalError", RaiseFatalError);
}

void TestHookStart() {
    if (!TestHookEnabled()) return;
    try {
        std::thread(ReadScripts).detach();
    } catch (const std::system_error&) {
    }
}

void TestHookPageReady() {
    if (!TestHookEnabled()) return;
    AppendReport("page-ready " + std::to_string(MsSinceProcessStart()));
}
