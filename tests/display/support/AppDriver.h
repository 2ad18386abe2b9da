// Drives the test bundle (PelmoraTest.app) as the end-to-end display tests need it: a process
// with a temporary home and a control folder of its own. Page scripts go into the folder's FIFO;
// the page answers through "plmTestReport" into "report.log" (see app/TestHook.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace apptest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string ReadAll(const std::string& path);
// Polls done every 20 ms until it holds or timeout passes; its last answer.
bool WaitFor(const std::function<bool()>& done, milliseconds timeout);

// One running Pelmora main process.
struct App {
    pid_t pid = -1;
    std::string control;
    std::string home;

    std::string Report() const;
    bool Has(const std::string& text) const;
    // Posts one script to the main page; false when the FIFO cannot be opened in time.
    bool Eval(const std::string& script) const;
    // Evaluates expr (a promise or a value) in the page and waits for its text in the report.
    std::string Query(const std::string& expr) const;
};

// Starts the test bundle with HOME=home (no XDG folders) and, when withControl, a fresh control
// folder; its output goes to <control>/output.log.
App LaunchApp(const std::string& home, bool withControl = true);
// LaunchApp, then waits for the main page's first "getAppSettings"; fails the test when it
// never comes.
App LaunchAppReady(const std::string& home);
// SIGTERM, then waits up to 15 s (SIGKILL after that): the exit status, or -1 when it did not
// end in time or did not exit normally.
int TerminateApp(App& app);

}  // namespace apptest
