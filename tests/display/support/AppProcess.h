// The test bundle's Pelmora as a child process with a home and a control folder of its own: page
// scripts go into the control FIFO, the page answers through "plmTestReport" into "report.log"
// (app/TestHook.h). Header-only, for display tests and display benchmarks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool WaitFor(const std::function<bool()>& done, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return done();
}

// Hands one script to the test bundle whose control folder is control (its FIFO), for its main
// page to evaluate; false when the FIFO could not be written.
inline bool EvalInPage(const std::string& control, const std::string& script) {
    const std::string path = control + "/eval.fifo";
    int fd = -1;
    WaitFor([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, milliseconds(10000));
    if (fd < 0) return false;
    const std::string line = script + "\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
}

struct AppProcess {
    pid_t pid = -1;
    std::string control;

    std::string Report() const { return ReadAll(control + "/report.log"); }
    bool Has(const std::string& text) const { return Report().find(text) != std::string::npos; }

    bool Eval(const std::string& script) const { return EvalInPage(control, script); }
    // Evaluates expr (a value or a promise) in the main page; its text as a string (JSON for
    // other values), "" when no answer came.
    std::string Query(const std::string& expr) const {
        static int counter = 0;
        const std::string tag = "q" + std::to_string(++counter) + ":";
        Eval("Promise.resolve(" + expr + ").then(v => plmTestReport('" + tag +
             "' + (typeof v === 'string' ? v : JSON.stringify(v))))");
        std::string found;
        WaitFor(
            [&] {
                const std::string report = Report();
                const size_t at = report.find(tag);
                if (at == std::string::npos) return false;
                const size_t end = report.find('\n', at);
                found = report.substr(at + tag.size(), end - at - tag.size());
                if (found.size() >= 2 && found.compare(found.size() - 2, 2, "\"]") == 0) found.resize(found.size() - 2);
                std::string out;
                for (size_t i = 0; i < found.size(); ++i) {
                    if (found[i] != '\\' || i + 1 >= found.size()) {
                        out += found[i];
                        continue;
                    }
                    const char c = found[++i];
                    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                }
                found = out;
                return true;
            },
            milliseconds(10000));
        return found;
    }
    // Polls expr until it answers want.
    bool QueryUntil(const std::string& expr, const std::string& want, milliseconds timeout) const {
        return WaitFor([&] { return Query(expr) == want; }, timeout);
    }
    // SIGTERM, then the exit status; -1 when it had to be killed.
    int Terminate() {
        if (pid <= 0) return -1;
        kill(pid, SIGTERM);
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, milliseconds(15000));
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Starts exe with args under home (HOME set, XDG folders unset), with a fresh control folder
// unless withControl is false; output goes to <control>/output.log.
inline AppProcess LaunchApp(const std::string& exe, const std::string& home, const std::vector<std::string>& args,
                            bool withControl = true) {
    static int n = 0;
    AppProcess app;
    app.control = home + "/control" + std::to_string(++n);
    mkdir(app.control.c_str(), 0700);
    mkfifo((app.control + "/eval.fifo").c_str(), 0600);
    const std::string log = app.control + "/output.log";
    const pid_t parent = getpid();
    app.pid = fork();
    if (app.pid == 0) {
        // Ends with the test process, even one killed before it could terminate the app.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        // GObjects freed one by one, so a sanitizer build sees a destroyed window being read.
        setenv("G_SLICE", "always-malloc", 1);
        if (withControl) setenv("PLM_TEST_CONTROL", app.control.c_str(), 1);
        else unsetenv("PLM_TEST_CONTROL");
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return app;
}

}  // namespace apptest
