#include "XServer.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The child gets SIGTERM when the test process ends, even when it is killed (a ctest timeout)
// before its tear-down could stop the server. The test process may have threads: between the
// fork and the exec the child makes system calls only.
pid_t SpawnQuiet(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setsid();
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(args[0], args.data());
    _exit(127);
}

bool DisplayAnswers(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    XCloseDisplay(dpy);
    return true;
}

// True when the lock file of display n names pid: only then is the server answering on n the
// one we started, not one that another test process started on the same number a moment earlier.
bool HoldsLock(int n, pid_t pid) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long owner = 0;
    return (lock >> owner) && owner == static_cast<long>(pid);
}

// Polls done every 20 ms for up to 20 s (a loaded machine can take seconds to start a server).
template <class Pred>
bool Poll(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Reap(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) { pid = -1; return; }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

bool StartTestXServer(TestXServer& server, bool withWindowManager, int width, int height) {
    // Free display numbers are those without a lock file; Xvfb itself refuses a taken one.
    for (int n = 90 + (getpid() % 300); n < 1000; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st;
        if (stat(lock.c_str(), &st) == 0) continue;
        std::string display = ":" + std::to_string(n);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_t pid = SpawnQuiet({"Xvfb", display, "-noreset", "-nolisten", "tcp", "-screen", "0", screen});
        if (pid < 0) return false;
        // Xvfb writes its lock file before it listens; one that lost the number to another
        // server exits, and until it does, the display may answer with that other server.
        bool exited = false, ours = false;
        Poll([&] {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return exited = true;
            if (!DisplayAnswers(display)) return false;
            ours = HoldsLock(n, pid);
            return true;
        });
        if (!ours) {
            if (!exited) Reap(pid);
            continue;
        }
        server.display = display;
        server.xvfbPid = pid;
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        if (withWindowManager) {
            server.wmPid = SpawnQuiet({"openbox", "--sm-disable"});
            // openbox announces itself by setting _NET_SUPPORTING_WM_CHECK on the root.
            Display* dpy = XOpenDisplay(display.c_str());
            if (!dpy) {
                StopTestXServer(server);
                return false;
            }
            Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
            const bool managed = Poll([&] {
                Atom type;
                int format;
                unsigned long count = 0, after;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType, &type,
                                       &format, &count, &after, &data) != Success || !data)
                    return false;
                XFree(data);
                return count > 0;
            });
            XCloseDisplay(dpy);
            if (!managed) {
                StopTestXServer(server);
                return false;
            }
        }
        return true;
    }
    return false;
}

void StopTestXServer(TestXServer& server) {
    Reap(server.wmPid);
    Reap(server.xvfbPid);
}

bool SaveScreenshot(const TestXServer& server, const std::string& pngPath) {
    std::string cmd = "import -display " + server.display + " -window root '" + pngPath + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}
