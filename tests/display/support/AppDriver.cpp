#include "AppDriver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace apptest {

namespace {

// A report line is the JSON argument array of "plmTestReport": ["text"]. The text after the
// query's tag, with its closing '"]' dropped and the JSON escapes the tests meet undone.
std::string UnescapeReport(const std::string& raw) {
    std::string text = raw;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\"]") == 0) text.resize(text.size() - 2);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool WaitFor(const std::function<bool()>& done, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return done();
}

std::string App::Report() const { return ReadAll(control + "/report.log"); }

bool App::Has(const std::string& text) const { return Report().find(text) != std::string::npos; }

bool App::Eval(const std::string& script) const {
    const std::string path = control + "/eval.fifo";
    int fd = -1;
    WaitFor([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, milliseconds(10000));
    if (fd < 0) return false;
    const std::string line = script + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
}

std::string App::Query(const std::string& expr) const {
    static int counter = 0;
    const std::string tag = "q" + std::to_string(++counter) + ":";
    Eval("Promise.resolve(" + expr + ").then(v => plmTestReport('" + tag +
         "' + (typeof v === 'string' ? v : JSON.stringify(v))))");
    std::string found;
    WaitFor(
        [&] {
            std::string report = Report();
            size_t at = report.find(tag);
            if (at == std::string::npos) return false;
            size_t end = report.find('\n', at);
            found = UnescapeReport(report.substr(at + tag.size(), end - at - tag.size()));
            return true;
        },
        milliseconds(10000));
    return found;
}

App LaunchApp(const std::string& home, bool withControl) {
    App app;
    app.home = home;
    static int n = 0;
    app.control = home + "/control" + std::to_string(++n);
    mkdir(app.control.c_str(), 0700);
    mkfifo((app.control + "/eval.fifo").c_str(), 0600);
    const std::string log = app.control + "/output.log";
    app.pid = fork();
    if (app.pid == 0) {
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        if (withControl) setenv("PLM_TEST_CONTROL", app.control.c_str(), 1);
        else unsetenv("PLM_TEST_CONTROL");
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(PLM_APP_EXE, PLM_APP_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    return app;
}

App LaunchAppReady(const std::string& home) {
    App app = LaunchApp(home);
    EXPECT_TRUE(WaitFor([&] { return app.Has("page-ready "); }, milliseconds(30000)))
        << "the main page never asked for getAppSettings; output:\n"
        << ReadAll(app.control + "/output.log");
    return app;
}

int TerminateApp(App& app) {
    if (app.pid <= 0) return -1;
    kill(app.pid, SIGTERM);
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(app.pid, &status, WNOHANG) == app.pid; }, milliseconds(15000));
    if (!ended) {
        kill(app.pid, SIGKILL);
        waitpid(app.pid, nullptr, 0);
    }
    app.pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace apptest
