#include "PersistenceSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/mac/MacPlatform.h"

namespace persisttest {

namespace {

constexpr const char* kProcessHomeVariable = "PLM_TEST_PROCESS_HOME";

std::string MakeTempFolder() {
    char pattern[] = "/tmp/plm-persist-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::mutex g_ReadersMutex;
std::set<std::thread::id> g_Readers;

ssize_t RecordingRead(int fd, void* buffer, size_t size) {
    {
        std::lock_guard<std::mutex> lock(g_ReadersMutex);
        g_Readers.insert(std::this_thread::get_id());
    }
    return read(fd, buffer, size);
}

}  // namespace

FileReadThreads::FileReadThreads() {
    std::lock_guard<std::mutex> lock(g_ReadersMutex);
    g_Readers.clear();
    g_RegularFileRead = RecordingRead;
}

FileReadThreads::~FileReadThreads() {
    g_RegularFileRead = [](int fd, void* buffer, size_t size) { return read(fd, buffer, size); };
}

std::set<std::thread::id> FileReadThreads::Readers() const {
    std::lock_guard<std::mutex> lock(g_ReadersMutex);
    return g_Readers;
}

TempDataHome::TempDataHome() : TempDataHome(MakeTempFolder()) { owned = true; }

TempDataHome::TempDataHome(std::string existing) : root(std::move(existing)), owned(false) {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
}

TempDataHome::~TempDataHome() {
    if (!owned) return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

const TempDataHome& ProcessHome() {
    static const char* inherited = getenv(kProcessHomeVariable);
    static TempDataHome home = inherited && *inherited ? TempDataHome(inherited) : TempDataHome();
    static const int exported = setenv(kProcessHomeVariable, home.root.c_str(), 1);
    (void)exported;
    return home;
}

bool ParsesAsJson(const std::string& text) {
    // parse_constant refuses NaN and Infinity, which Python accepts by default but JSON does not;
    // the bytes are decoded as strict UTF-8 whatever the locale, as a page decodes them.
    std::FILE* pipe = popen(
        "python3 -c 'import json,sys; json.loads(sys.stdin.buffer.read().decode(\"utf-8\"), "
        "parse_constant=lambda c: sys.exit(1))' 2>/dev/null",
        "w");
    if (!pipe) return false;
    std::fwrite(text.data(), 1, text.size(), pipe);
    return pclose(pipe) == 0;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

}  // namespace persisttest
