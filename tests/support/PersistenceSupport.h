// Helpers for tests that touch the data folder: a throwaway home and a real JSON parser.
#pragma once

#include <set>
#include <string>
#include <thread>

namespace persisttest {

// Points XDG_DATA_HOME and HOME at a fresh temporary folder (before the first MacDataDir call
// of the process) and removes it when destroyed. Given a folder, it points them there and leaves
// the folder in place.
struct TempDataHome {
    TempDataHome();
    explicit TempDataHome(std::string existing);
    ~TempDataHome();
    std::string root;
    bool owned = true;
};

// The process's one temporary home, made at the first call and removed at exit: MacDataDir is
// fixed at its first call, so every test of a process shares it. A death test child run afresh
// ("threadsafe" style) takes its parent's home, so both see the same data folder.
const TempDataHome& ProcessHome();

// True when python3's json module accepts text as one strict JSON document (no NaN or Infinity).
bool ParsesAsJson(const std::string& text);

// Writes text to path exactly; false when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);

// While it lives, every thread that reads a file through PlatformReadRegularFile is recorded.
struct FileReadThreads {
    FileReadThreads();
    ~FileReadThreads();
    // The threads that read so far.
    std::set<std::thread::id> Readers() const;
};

}  // namespace persisttest
