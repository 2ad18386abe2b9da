// "session.dat": its exact form, the load rules, and saves that race the profile lock, each
// other, a kill or a failing write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <clocale>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/AppState.h"
#include "engine/Profiles.h"
#include "engine/Recording.h"
#include "macro/MacroFile.h"
#include "persistence/SessionFile.h"
#include "persistence/SettingsLines.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInputTap.h"
#include "support/PersistenceSupport.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineFiles.h"

namespace {

using persisttest::WriteTextFile;

constexpr const char* kDefaultSettingsLine =
    "0,0,0,5,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121";
constexpr const char* kDefaultProfileLine = "0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0";

UnifiedEvent Key(int vk, bool down, double time) { return UnifiedEvent{kEventKeyboard, time, 0, 0, 0, vk, down, 0}; }

std::vector<UnifiedEvent> ManyEvents(size_t count) {
    std::vector<UnifiedEvent> events;
    events.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        events.push_back(UnifiedEvent{kEventAbsMove, 0.001 * double(i), int64_t(i % 1920), int64_t(i % 1080), 0, 0, false, 0});
    }
    return events;
}

class SessionFile : public ::testing::Test {
protected:
    void SetUp() override {
        g_SessionStateFilePath = home.root + "/session.dat";
        path = g_SessionStateFilePath;
    }
    void SetProfiles(std::vector<MacroProfile> list, int32_t current = 0) {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles = std::move(list);
        currentProfileIdx.store(current);
        MarkSessionChanged();
    }
    std::vector<MacroProfile> Profiles() {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles;
    }
    // The text a save of the current state writes, made at another path.
    std::string SavedText() {
        g_SessionStateFilePath = path + ".expected";
        EXPECT_TRUE(SaveSessionStateWaiting());
        g_SessionStateFilePath = path;
        return ReadFile(path + ".expected");
    }

    persisttest::TempDataHome home;
    std::string path;
};

TEST_F(SessionFile, DefaultSessionIsTheDocumentedText) {
    SetProfiles({MacroProfile{kDefaultProfileName, kDefaultProfileLine, {Key(65, true, 0), Key(65, false, 0.25)}}});
    ASSERT_TRUE(SaveSessionState());
    const std::string expected = std::string("SETTINGS:") + kDefaultSettingsLine +
                                 "\n"
                                 "CURRENT:0\n"
                                 "PROFILE:Default Tracking Profile\n"
                                 "PROFILESETTINGS:" +
                                 kDefaultProfileLine +
                                 "\n"
                                 "3,0,0,0,0,65,1,0\n"
                                 "3,0.25,0,0,0,65,0,0\n";
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(SessionFile, TextIsTheSameUnderADecimalCommaLocale) {
    SetProfiles({MacroProfile{"P", "", {Key(65, true, 0.25), Key(65, false, 1234.5678)}}});
    fPlaybackSpeed.store(1.5f);
    const std::string inC = SavedText();
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    std::locale::global(std::locale("de_DE.UTF-8"));
    EXPECT_EQ(SavedText(), inC);
    ASSERT_TRUE(SaveSessionState());
    ASSERT_TRUE(LoadSessionState());
    EXPECT_EQ(Profiles()[0].events[0].time, 0.25);
    EXPECT_EQ(Profiles()[0].events[1].time, 1234.57);
    EXPECT_EQ(fPlaybackSpeed.load(), 1.5f);
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
}

TEST_F(SessionFile, RoundTripKeepsProfilesInOrderWithSixDigitTimes) {
    const UnifiedEvent extremes{99, 0.1234567, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<uint64_t>::max(), -7, true, std::numeric_limits<int32_t>::min()};
    SetProfiles({MacroProfile{"Same", "", {extremes}}, MacroProfile{"Same", "1,2,3", {}},
                 MacroProfile{"Third, with: colons", kDefaultProfileLine, {Key(66, true, 5)}}},
                2);
    ASSERT_TRUE(SaveSessionState());
    SetProfiles({MacroProfile{"Replaced", "", {}}});
    ASSERT_TRUE(LoadSessionState());

    const std::vector<MacroProfile> loaded = Profiles();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(currentProfileIdx.load(), 2);
    EXPECT_EQ(loaded[0].name, "Same");
    EXPECT_EQ(loaded[1].name, "Same");
    EXPECT_EQ(loaded[2].name, "Third, with: colons");
    EXPECT_EQ(loaded[0].settings, "");
    EXPECT_EQ(loaded[1].settings, "1,2,3");
    ASSERT_EQ(loaded[0].events.size(), 1u);
    const UnifiedEvent& e = loaded[0].events[0];
    EXPECT_EQ(e.type, 99);
    EXPECT_EQ(e.time, 0.123457);
    EXPECT_EQ(e.x, extremes.x);
    EXPECT_EQ(e.y, extremes.y);
    EXPECT_EQ(e.flags, extremes.flags);
    EXPECT_EQ(e.vk, -7);
    EXPECT_TRUE(e.down);
    EXPECT_EQ(e.wheel, extremes.wheel);
}

// Reads are sized to the file up to 1 MiB; a larger file takes several, with lines across their
// boundaries, and an empty one reads as no session.
TEST_F(SessionFile, FilesOfEverySizeReadWhole) {
    for (size_t count : {size_t(0), size_t(1), size_t(150000)}) {
        SCOPED_TRACE(count);
        SetProfiles({MacroProfile{"a", "", ManyEvents(count)}, MacroProfile{"b", "", {Key(65, true, 2)}}});
        ASSERT_TRUE(SaveSessionState());
        if (count > 1) {
            ASSERT_GT(std::filesystem::file_size(path), size_t(3) << 20);
        }
        SetProfiles({MacroProfile{"Replaced", "", {}}});
        ASSERT_TRUE(LoadSessionState());
        const std::vector<MacroProfile> loaded = Profiles();
        ASSERT_EQ(loaded.size(), 2u);
        ASSERT_EQ(loaded[0].events.size(), count);
        if (count > 0) {
            EXPECT_EQ(loaded[0].events.back().x, int64_t((count - 1) % 1920));
        }
        EXPECT_EQ(loaded[1].events.size(), 1u);
    }
    ASSERT_TRUE(persisttest::WriteTextFile(path, ""));
    SetProfiles({MacroProfile{"Kept", "", {}}});
    EXPECT_FALSE(LoadSessionState());
    EXPECT_EQ(Profiles()[0].name, "Kept");
}

TEST(SessionEventLine, WritesTimesWithSixSignificantDigits) {
    const struct {
        double time;
        const char* line;
    } cases[] = {
        {2.5, "3,2.5,0,0,0,65,1,0"},
        {0, "3,0,0,0,0,65,1,0"},
        {1234.5678, "3,1234.57,0,0,0,65,1,0"},
        {0.1234567, "3,0.123457,0,0,0,65,1,0"},
        {1e6, "3,1e+06,0,0,0,65,1,0"},
        {0.00001, "3,1e-05,0,0,0,65,1,0"},
        {-0.5, "3,-0.5,0,0,0,65,1,0"},
    };
    for (const auto& c : cases) {
        std::string line;
        AppendEventLine(line, Key(65, true, c.time));
        EXPECT_EQ(line, c.line);
    }
}

TEST(SessionEventLine, ReadsEachFieldAsTheStandardConversionDoes) {
    const struct {
        const char* line;
        bool ok;
        UnifiedEvent event;
    } cases[] = {
        {"3,0.25,0,0,0,65,1,0", true, {3, 0.25, 0, 0, 0, 65, true, 0}},
        {" 2, +1.5, -10,\t20,6,0,0,0", true, {2, 1.5, -10, 20, 6, 0, false, 0}},
        {"4,1e-3,5px,6y,0,0,7,-120 notches", true, {4, 0.001, 5, 6, 0, 0, true, -120}},
        {"3,1,0,0,0,65,1,0,extra,fields", true, {3, 1, 0, 0, 0, 65, true, 0}},
        {"0,0,x5,0,0,0,0,0", false, {}},
        {"0,,0,0,0,0,0,0", false, {}},
        {"0,0,0,0,0,0,0,", false, {}},
        {"3,0,0,0,0,65,1", false, {}},
        {"2147483648,0,0,0,0,0,0,0", false, {}},
        {"0,0,9223372036854775808,0,0,0,0,0", false, {}},
        {"0,0,-9223372036854775808,0,18446744073709551615,0,0,0", true,
         {0, 0, std::numeric_limits<int64_t>::min(), 0, std::numeric_limits<uint64_t>::max(), 0, false, 0}},
        {"0,0,0,0,18446744073709551616,0,0,0", false, {}},
        {"0,1e999,0,0,0,0,0,0", false, {}},
        {"0,+-1,0,0,0,0,0,0", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        UnifiedEvent e{};
        ASSERT_EQ(ParseEventLine(c.line, e), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(e.type, c.event.type) << c.line;
        EXPECT_EQ(e.time, c.event.time) << c.line;
        EXPECT_EQ(e.x, c.event.x) << c.line;
        EXPECT_EQ(e.y, c.event.y) << c.line;
        EXPECT_EQ(e.flags, c.event.flags) << c.line;
        EXPECT_EQ(e.vk, c.event.vk) << c.line;
        EXPECT_EQ(e.down, c.event.down) << c.line;
        EXPECT_EQ(e.wheel, c.event.wheel) << c.line;
    }
}

TEST_F(SessionFile, ATimeThatIsNotFiniteIsABadLineInEveryReaderOfEventTimes) {
    // The session file, a macro file and the event edit apply one rule, so a loaded session
    // exports and imports with the same events.
    const char* const times[] = {"nan", "-nan", "NaN", "inf", "-inf", "infinity", "1e999"};
    for (const char* time : times) {
        const std::string line = std::string("3,") + time + ",0,0,0,65,1,0";
        UnifiedEvent e{};
        EXPECT_FALSE(ParseEventLine(line, e)) << line;
        EXPECT_FALSE(ParseMacroEventLine(line, e)) << line;
        SetProfiles({MacroProfile{"a", "", {Key(65, true, 0.5)}}});
        BindUpdateEventTime(std::string("[\"0,") + time + "\"]");
        EXPECT_EQ(Profiles()[0].events[0].time, 0.5) << time;
    }

    ASSERT_TRUE(WriteTextFile(path, std::string("SETTINGS:") + kDefaultSettingsLine +
                                        "\nCURRENT:0\nPROFILE:a\n3,0.1,0,0,0,65,1,0\n3,nan,0,0,0,65,0,0\n"
                                        "3,inf,0,0,0,66,1,0\n3,0.4,0,0,0,66,0,0\n"));
    ASSERT_TRUE(LoadSessionState());
    const MacroProfile loaded = Profiles()[0];
    ASSERT_EQ(loaded.events.size(), 2u);
    const std::string exported = home.root + "/a.plmmacro";
    ASSERT_TRUE(WriteMacroFile(exported, loaded));
    MacroProfile imported;
    ASSERT_EQ(ParseMacroFile(exported, imported), "");
    EXPECT_EQ(imported.events.size(), loaded.events.size());
}

TEST_F(SessionFile, LoadRules) {
    const std::string settings = std::string("SETTINGS:") + kDefaultSettingsLine + "\n";
    const struct {
        const char* note;
        std::string text;
        bool loaded;
        std::vector<std::string> names;
        int32_t current;
        std::vector<std::vector<double>> times;  // per profile
    } cases[] = {
        {"settings only", settings, false, {"Before"}, 0, {{}}},
        {"empty file", "", false, {"Before"}, 0, {{}}},
        {"first line not settings", "CURRENT:0\nPROFILE:a\n", false, {"Before"}, 0, {{}}},
        {"index one past the last", settings + "CURRENT:3\nPROFILE:a\nPROFILE:b\nPROFILE:c\n", true, {"a", "b", "c"}, 0, {{}, {}, {}}},
        {"index of the last", settings + "CURRENT:2\nPROFILE:a\nPROFILE:b\nPROFILE:c\n", true, {"a", "b", "c"}, 2, {{}, {}, {}}},
        {"index past the end", settings + "CURRENT:5\nPROFILE:a\nPROFILE:b\nPROFILE:c\n", true, {"a", "b", "c"}, 0, {{}, {}, {}}},
        {"index not a number", settings + "CURRENT:abc\nPROFILE:a\nPROFILE:b\n", true, {"a", "b"}, 0, {{}, {}}},
        {"negative index", settings + "CURRENT:-1\nPROFILE:a\nPROFILE:b\n", true, {"a", "b"}, 0, {{}, {}}},
        {"index with blank, sign and tail", settings + "CURRENT: +1st\nPROFILE:a\nPROFILE:b\n", true, {"a", "b"}, 1, {{}, {}}},
        {"second line is a profile", settings + "PROFILE:lost\nPROFILE:a\nPROFILE:b\n", true, {"a", "b"}, 0, {{}, {}}},
        {"lines before the first profile are ignored",
         settings + "CURRENT:1\n3,9,0,0,0,65,1,0\nPROFILESETTINGS:x\n\nPROFILE:a\n\n3,0.5,0,0,0,65,1,0\nPROFILE:\n", true,
         {"a", ""}, 1, {{0.5}, {}}},
        {"bad event lines are skipped in place",
         settings + "CURRENT:0\nPROFILE:a\n3,0.1,0,0,0,65,1,0\n0,0.2,x5,0,0,0,0,0\n3,0.3,0,0,0,65,1\n"
                    "3,0.4,0,0,0,2147483648,1,0\n3,0.5,0,0,0,66,0,0\ngarbage\n",
         true, {"a"}, 0, {{0.1, 0.5}}},
        {"same names kept", settings + "CURRENT:1\nPROFILE:x\nPROFILE:x\n3,1,0,0,0,65,1,0", true, {"x", "x"}, 1, {{}, {1}}},
        {"events without a profile", settings + "CURRENT:0\n3,1,0,0,0,65,1,0\n", false, {"Before"}, 0, {{}}},
    };
    for (const auto& c : cases) {
        SetProfiles({MacroProfile{"Before", "", {}}});
        ASSERT_TRUE(WriteTextFile(path, c.text));
        EXPECT_EQ(LoadSessionState(), c.loaded) << c.note;
        const std::vector<MacroProfile> loaded = Profiles();
        ASSERT_EQ(loaded.size(), c.names.size()) << c.note;
        for (size_t i = 0; i < loaded.size(); ++i) {
            EXPECT_EQ(loaded[i].name, c.names[i]) << c.note;
            std::vector<double> times;
            for (const UnifiedEvent& e : loaded[i].events) times.push_back(e.time);
            EXPECT_EQ(times, c.times[i]) << c.note << " profile " << i;
        }
        EXPECT_EQ(currentProfileIdx.load(), c.current) << c.note;
    }
    std::filesystem::remove(path);
    SetProfiles({MacroProfile{"Before", "", {}}});
    EXPECT_FALSE(LoadSessionState()) << "missing file";
    EXPECT_EQ(Profiles()[0].name, "Before");
}

TEST_F(SessionFile, LoadAppliesTheSettingsLineAndFillsOnlyTheSelectedEmptyProfile) {
    // Auto-click interval 250 ms in the SETTINGS line; the profile lines say otherwise.
    const std::string live = "0,0,0,250,0,0,1,10,0,0,0,1,1,1,1,0,2,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121";
    ASSERT_TRUE(WriteTextFile(path, "SETTINGS:" + live +
                                        "\nCURRENT:1\n"
                                        "PROFILE:a\n"
                                        "PROFILESETTINGS:0,0,0,7,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0\n"
                                        "PROFILE:b\n"
                                        "PROFILE:c\n"
                                        "PROFILESETTINGS:old\n"
                                        "PROFILESETTINGS:new\n"));
    ASSERT_TRUE(LoadSessionState());
    EXPECT_EQ(autoClickIntervalMs.load(), 250);
    EXPECT_EQ(fPlaybackSpeed.load(), 2.0f);
    const std::vector<MacroProfile> loaded = Profiles();
    EXPECT_EQ(loaded[0].settings, "0,0,0,7,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0");
    EXPECT_EQ(loaded[1].settings, SerializeProfileSettings());
    EXPECT_EQ(loaded[1].settings, "0,0,0,250,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0");
    EXPECT_EQ(loaded[2].settings, "new");
}

TEST_F(SessionFile, SettingsAreAppliedEvenWhenNoProfileIsRead) {
    ASSERT_TRUE(WriteTextFile(path, "SETTINGS:0,0,0,42,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117\n"));
    SetProfiles({MacroProfile{"Before", "", {}}});
    EXPECT_FALSE(LoadSessionState());
    EXPECT_EQ(autoClickIntervalMs.load(), 42);
    EXPECT_EQ(Profiles()[0].name, "Before");
}

TEST_F(SessionFile, AutosaveGivesWayToAHeldLockButTheShutDownSaveWaits) {
    SetProfiles({MacroProfile{"old", "", {Key(65, true, 0)}}});
    ASSERT_TRUE(SaveSessionState());
    const std::string before = ReadFile(path);

    std::atomic<bool> locked{false}, releasing{false}, stop{false};
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].name = "new";
        locked = true;
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        releasing = true;
    });
    while (!locked) std::this_thread::yield();
    EXPECT_FALSE(SaveSessionState());
    EXPECT_EQ(ReadFile(path), before);

    std::atomic<bool> saved{false};
    std::thread shutDownSave([&] {
        EXPECT_TRUE(SaveSessionStateWaiting());
        EXPECT_TRUE(releasing.load()) << "the waiting save returned while the lock was held";
        saved = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(saved.load());
    stop = true;
    holder.join();
    shutDownSave.join();
    EXPECT_NE(ReadFile(path).find("PROFILE:new\n"), std::string::npos);
}

TEST_F(SessionFile, OverlappingSavesNeverLetAnOlderSnapshotWin) {
    SetProfiles({MacroProfile{"p", "", ManyEvents(5000)}});
    std::atomic<bool> stop{false};
    std::thread autosave([&] {
        while (!stop) SaveSessionState();
    });
    std::string failure;
    for (int round = 0; round < 100 && failure.empty(); ++round) {
        const std::string name = "round " + std::to_string(round);
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles[0].name = name;
        }
        // Any save that lands later took its snapshot later, so it holds this name too.
        if (!SaveSessionStateWaiting()) failure = name + ": the waiting save failed";
        else if (ReadFile(path).find("PROFILE:" + name + "\n") == std::string::npos) failure = name + ": overwritten";
    }
    stop = true;
    autosave.join();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(ReadFile(path), SavedText());
}

TEST_F(SessionFile, ASaveKilledDuringTheWriteLeavesThePreviousFileWhole) {
    SetProfiles({MacroProfile{"small", "", {Key(65, true, 0)}}});
    ASSERT_TRUE(SaveSessionState());
    const std::string oldText = ReadFile(path);
    SetProfiles({MacroProfile{"big", "", ManyEvents(100000)}});

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel kills the process (SIGXFSZ) once the write passes 64 KiB.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        SaveSessionState();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed by its write";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(ReadFile(path), oldText);
    ASSERT_TRUE(SaveSessionState());
    EXPECT_EQ(ReadFile(path), SavedText()) << "the next save replaces a leftover temporary file";
}

TEST_F(SessionFile, AFailingWriteLeavesThePreviousFileWhole) {
    SetProfiles({MacroProfile{"small", "", {Key(65, true, 0)}}});
    ASSERT_TRUE(SaveSessionState());
    const std::string oldText = ReadFile(path);
    SetProfiles({MacroProfile{"big", "", ManyEvents(10000)}});

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit makes the write stop part-way, as a full disk would.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(SaveSessionState() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(ReadFile(path), oldText);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// Address-space limits say nothing under the sanitizers, which map their shadow memory up front.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLM_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PLM_SANITIZED_BUILD 1
#endif
#endif
#ifdef PLM_SANITIZED_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs body in a child process whose address space may grow by at most headroom bytes; the
// child's exit status, or -signal when it was killed.
template <typename Body>
int RunWithAddressSpaceHeadroom(size_t headroom, Body body) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        size_t pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t limit = pages * size_t(sysconf(_SC_PAGESIZE)) + headroom;
        // The hard limit stays, so that the body may lift the limit again.
        rlimit as{};
        if (pages == 0 || getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_max < limit) _exit(99);
        as.rlim_cur = limit;
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(99);
        // An exception must end the child here, not in the test runner, which would go on.
        try {
            _exit(body());
        } catch (...) {
            _exit(98);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void WriteSessionWithLines(const std::string& path, const std::string& head, const std::string& line, size_t count,
                           const std::string& after) {
    std::ofstream out(path, std::ios::binary);
    out << "SETTINGS:" << kDefaultSettingsLine << "\nCURRENT:0\n" << head;
    std::string block;
    for (size_t i = 0; i < 4096; ++i) block += line + "\n";
    for (size_t i = 0; i < count / 4096; ++i) out << block;
    out << after;
}

TEST_F(SessionFile, ALoadOfJunkLinesSizesNothingForThem) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
    // Four million junk lines: one event each would be over 200 MiB.
    WriteSessionWithLines(path, "PROFILE:p\n3,1,0,0,0,65,1,0\n", "x", size_t(4) << 20, "3,2,0,0,0,65,0,0\n");
    const int status = RunWithAddressSpaceHeadroom(size_t(96) << 20, [] {
        if (!LoadSessionState()) return 2;
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles.size() == 1 && profiles[0].events.size() == 2 ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "the load failed or was killed (negative: the signal)";
    EXPECT_FALSE(std::filesystem::exists(path + kUnreadCopySuffix)) << "a whole load kept a copy";
}

TEST_F(SessionFile, MemoryRunningOutPartWayKeepsWhatWasRead) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
    // Two million valid events need over 100 MiB; the child may grow by 64 MiB.
    const size_t bigCount = size_t(2) << 20;
    WriteSessionWithLines(path, "PROFILE:first\n3,1,0,0,0,65,1,0\n3,2,0,0,0,65,0,0\nPROFILE:big\n", "3,0.5,0,0,0,66,1,0",
                          bigCount, "");
    const int status = RunWithAddressSpaceHeadroom(size_t(64) << 20, [bigCount] {
        if (!LoadSessionState()) return 2;
        std::lock_guard<std::mutex> lock(profileMutex);
        if (profiles.size() != 2 || profiles[0].name != "first" || profiles[0].events.size() != 2) return 3;
        if (profiles[1].name != "big" || profiles[1].events.empty() || profiles[1].events.size() >= bigCount) return 4;
        return profiles[1].events.back().vk == 66 ? 0 : 5;
    });
    EXPECT_EQ(status, 0) << "the load failed, read too little or was killed (negative: the signal)";
    // The part that was not read is not lost to the next save.
    struct stat original {}, kept {};
    ASSERT_EQ(stat(path.c_str(), &original), 0);
    ASSERT_EQ(stat((path + kUnreadCopySuffix).c_str(), &kept), 0) << "the whole file was not kept";
    EXPECT_EQ(kept.st_ino, original.st_ino);
}

// A load cut short, in a child with 64 MiB to spare, of a file too large for that: 0 when it read
// both profiles but not every event; stderr goes to errors. Then, when asked, a save of what was
// read, with the memory limit lifted.
int LoadCutShort(const std::string& errors, bool save = false) {
    return RunWithAddressSpaceHeadroom(size_t(64) << 20, [&] {
        if (!std::freopen(errors.c_str(), "w", stderr)) return 6;
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        if (!LoadSessionState()) return 2;
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            if (profiles.size() < 2 || profiles[1].events.size() >= (size_t(2) << 20)) return 3;
        }
        if (!save) return 0;
        rlimit as{};
        if (getrlimit(RLIMIT_AS, &as) != 0) return 5;
        as.rlim_cur = as.rlim_max;
        if (setrlimit(RLIMIT_AS, &as) != 0) return 5;
        return SaveSessionStateWaiting() ? 0 : 4;
    });
}

// Each load cut short keeps the whole file under the first free kept name, never replacing one,
// names it on stderr, keeps the same file only once and stops at kUnreadCopyLimit kept files.
TEST_F(SessionFile, ALoadCutShortKeepsTheWholeFileUnderTheFirstFreeName) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
    WriteSessionWithLines(path, "PROFILE:first\nPROFILE:big\n", "3,0.5,0,0,0,66,1,0", size_t(2) << 20, "");
    const std::string kept = path + kUnreadCopySuffix, errors = home.root + "/errors.txt";
    std::vector<std::string> all;
    for (int n = 0; n < kUnreadCopyLimit; ++n) all.push_back(n == 0 ? kept : kept + "." + std::to_string(n));
    struct Case {
        const char* name;
        std::vector<int> earlier;  // kept files of earlier loads, by number
        bool sameFile;             // the first of them is the file itself
        int keptAs;                // -1: none
    };
    const Case cases[] = {
        {"none kept yet", {}, false, 0},
        {"one kept", {0}, false, 1},
        {"a gap after two", {0, 1, 3}, false, 2},
        {"every name taken", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, -1},
        {"the file itself kept", {0}, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : all) std::filesystem::remove(name);
        for (int n : c.earlier) {
            if (c.sameFile) ASSERT_EQ(link(path.c_str(), all[size_t(n)].c_str()), 0);
            else WriteTextFile(all[size_t(n)], "earlier " + std::to_string(n));
        }
        ASSERT_EQ(LoadCutShort(errors), 0) << "the load failed, read all or was killed (negative: the signal)";
        for (int n : c.earlier) {
            if (!c.sameFile) {
                EXPECT_EQ(ReadFile(all[size_t(n)]), "earlier " + std::to_string(n)) << "a kept file was replaced";
            }
        }
        struct stat original {}, st {};
        ASSERT_EQ(stat(path.c_str(), &original), 0);
        for (int n = 0; n < kUnreadCopyLimit; ++n) {
            const bool present = stat(all[size_t(n)].c_str(), &st) == 0;
            const bool expected = n == c.keptAs || std::count(c.earlier.begin(), c.earlier.end(), n) != 0;
            EXPECT_EQ(present, expected) << all[size_t(n)];
            if (n == c.keptAs && present) {
                EXPECT_EQ(st.st_ino, original.st_ino) << "not the whole file";
            }
        }
        EXPECT_FALSE(std::filesystem::exists(kept + "." + std::to_string(kUnreadCopyLimit)));
        const std::string message = ReadFile(errors);
        EXPECT_NE(message.find("could not read all of " + path), std::string::npos) << message;
        if (c.keptAs >= 0) EXPECT_NE(message.find("kept as " + all[size_t(c.keptAs)] + "\n"), std::string::npos) << message;
        else if (c.sameFile) EXPECT_NE(message.find("already kept as " + kept + "\n"), std::string::npos) << message;
        else EXPECT_NE(message.find("the rest is lost at the next save"), std::string::npos) << message;
    }
}

// A load cut short keeps the whole file (copied where hard links fail); the save after it writes
// what was read. A profile added then, in a file still too large, is kept by a second load cut
// short before its save drops it.
TEST_F(SessionFile, WhatWasAddedAfterALoadCutShortSurvivesASecondOne) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
    const std::string kept = path + kUnreadCopySuffix, errors = home.root + "/errors.txt";
    const size_t bigCount = size_t(2) << 20;
    WriteSessionWithLines(path, "PROFILE:first\nPROFILE:big\n", "3,0.5,0,0,0,66,1,0", bigCount, "");
    const std::string whole = ReadFile(path);
    g_SessionFileLink = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    const int status = LoadCutShort(errors, true);
    g_SessionFileLink = [](const char* from, const char* to) { return link(from, to); };
    ASSERT_EQ(status, 0) << "the load or save failed, read all or was killed (negative: the signal)";
    EXPECT_TRUE(ReadFile(kept) == whole) << "the copy is not the whole file";
    EXPECT_TRUE(ReadFile(path) != whole) << "no save after the load";

    // A later save, still too large to read whole, with a profile added at the end.
    WriteSessionWithLines(path, "PROFILE:first\nPROFILE:big\n", "3,0.25,0,0,0,67,1,0", bigCount, "PROFILE:new\n");
    const std::string withNew = ReadFile(path);
    ASSERT_EQ(LoadCutShort(errors, true), 0) << "the second load or save failed, read all or was killed";
    EXPECT_EQ(ReadFile(path).find("\nPROFILE:new\n"), std::string::npos) << "the second load read all";
    EXPECT_TRUE(ReadFile(kept) == whole) << "the first whole file was replaced";
    EXPECT_TRUE(ReadFile(kept + ".1") == withNew) << "the profile added after the first load was lost";
    EXPECT_NE(ReadFile(errors).find("kept as " + kept + ".1\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(kept + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(kept + ".1.tmp"));
}

struct FileIdentity {
    ino_t inode = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileIdentity& o) const { return inode == o.inode && modifiedNs == o.modifiedNs; }
};

FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TEST_F(SessionFile, AnAutosaveOfAnUnchangedSessionWritesNothing) {
    SetProfiles({MacroProfile{"p", kDefaultProfileLine, ManyEvents(1000)}, MacroProfile{"q", "", {Key(65, true, 1)}}});
    ASSERT_TRUE(SaveSessionState());
    const FileIdentity first = IdentityOf(path);
    ASSERT_NE(first.inode, ino_t(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(SaveSessionState());
    EXPECT_TRUE(IdentityOf(path) == first) << "the unchanged session was written again";
    // The shut-down save builds the text and finds it on disk already.
    ASSERT_TRUE(SaveSessionStateWaiting());
    EXPECT_TRUE(IdentityOf(path) == first) << "the shut-down save wrote the same text again";
}

// Every change of what the file holds, and every file that is no longer as the last save left
// it, makes the next autosave write the whole session again.
TEST_F(SessionFile, AnAutosaveWritesEveryChangeAndRepairsTheFile) {
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"file removed", [&] { std::filesystem::remove(path); }},
        {"file cut short", [&] { std::filesystem::resize_file(path, 10); }},
        {"file overwritten with text of the same size",
         [&] { WriteTextFile(path, std::string(std::filesystem::file_size(path), 'x')); }},
        {"event time edited", [] { BindUpdateEventTime("[\"1,7.5\"]"); }},
        {"event deleted", [] { BindDeleteEvent("[\"0\"]"); }},
        {"profile added", [] { BindAddProfile("[\"added\"]"); }},
        {"profile switched", [] { BindSwitchProfile("[\"1\"]"); }},
        {"auto-click interval", [] { autoClickIntervalMs.store(77); }},
        {"hold mode of the key spammer", [] { g_HoldModeKeySpam.exchange(true); }},
        {"record hotkey", [] { vkRecord.exchange(112); }},
        {"loop pause", [] { iLoopIntervalMs.store(1234); }},
        {"profile settings snapshot", [] {
             keySpamRepeatTimes.store(3);
             SnapshotActiveProfileSettings();
         }},
        // Both keep the events' storage and count: only the change count tells the save.
        {"timeline apply", [] {
             std::filesystem::create_directories(std::filesystem::path(TimelineDataFilePath("x")).parent_path());
             HandleTimelineExport("a1");
             ASSERT_TRUE(WriteTextFile(TimelineDataFilePath("timeline-save.json"),
                                       R"({"nonce":"5e","loadNonce":"a1","events":)"
                                       R"([[3,0,0,0,0,65,1,0],[3,0.75,0,0,0,65,0,0]]})"));
             HandleTimelineApply("5e");
             ASSERT_EQ(ReadFile(TimelineDataFilePath("timeline-result.txt")).substr(0, 6), "5e\nok\n");
         }},
        {"recording end", [] {
             StartFreshRecording();
             RecordEvent(Key(65, true, 5));
             RecordEvent(Key(65, false, 5.5));
             ASSERT_TRUE(SaveSessionState());
             StopRecording();  // retimes the recording to start at 0
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        SetProfiles({MacroProfile{"p", kDefaultProfileLine, {Key(65, true, 0), Key(65, false, 0.5)}},
                     MacroProfile{"q", "", {Key(66, true, 1)}}});
        ASSERT_TRUE(SaveSessionState());
        ASSERT_TRUE(SaveSessionState());
        change();
        ASSERT_TRUE(SaveSessionState());
        EXPECT_EQ(ReadFile(path), SavedText());
    }
    DeserializeSettings(kDefaultSettingsLine);
}

// A recording appends under profileMutex: a save holds it to copy the profiles, never while it
// turns them into text. The longest wait for the lock during a save stays well below the time
// the text takes to build.
TEST_F(SessionFile, ASaveHoldsTheProfileLockOnlyToCopyTheProfiles) {
    const std::vector<UnifiedEvent> events = ManyEvents(400000);
    SetProfiles({MacroProfile{"big", "", events}});
    using Clock = std::chrono::steady_clock;
    Clock::duration format = Clock::duration::max();
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        std::string text;
        for (const UnifiedEvent& e : events) {
            AppendEventLine(text, e);
            text.push_back('\n');
        }
        format = std::min(format, Clock::now() - t0);
    }
    Clock::duration wait = Clock::duration::max();
    for (int round = 0; round < 3; ++round) {
        MarkSessionChanged();
        std::atomic<bool> saving{true}, probing{false};
        Clock::duration longest{};
        std::thread probe([&] {
            while (saving) {
                probing = true;
                const auto t0 = Clock::now();
                { std::lock_guard<std::mutex> lock(profileMutex); }
                longest = std::max(longest, Clock::now() - t0);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        while (!probing) std::this_thread::yield();
        while (!SaveSessionState()) std::this_thread::yield();
        saving = false;
        probe.join();
        wait = std::min(wait, longest);
    }
    EXPECT_LT(wait, format / 2) << "longest wait " << std::chrono::duration<double, std::milli>(wait).count()
                                << " ms; building the text takes "
                                << std::chrono::duration<double, std::milli>(format).count() << " ms";
}

// The save copies the events in pieces while others go on using the lock: an edit of a whole
// macro during the copy never lands half in the file, and what the recorder appends meanwhile
// is either in the file in order or not yet.
TEST_F(SessionFile, ASaveDuringEditsAndARecordingWritesOneConsistentState) {
    std::vector<UnifiedEvent> big = ManyEvents(150000);
    for (UnifiedEvent& e : big) e.x = 0;
    SetProfiles({MacroProfile{"big", "", big}, MacroProfile{"rec", "", {}}}, 1);
    isRecording.store(true);
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        for (int64_t round = 1; !stop; ++round) {
            {
                std::lock_guard<std::mutex> lock(profileMutex);
                for (UnifiedEvent& e : profiles[0].events) e.x = round;
                MarkSessionChanged();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread recorder([&] {
        for (int32_t n = 0; !stop; ++n) {
            RecordEvent(UnifiedEvent{kEventKeyboard, 0, 0, 0, 0, n, true, 0});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string failure;
    for (int round = 0; round < 30 && failure.empty(); ++round) {
        while (!SaveSessionState()) std::this_thread::yield();
        const std::string text = ReadFile(path);
        const size_t rec = text.find("PROFILE:rec\n");
        if (rec == std::string::npos) {
            failure = "no second profile";
            break;
        }
        std::set<std::string> xs;
        size_t at = text.find("PROFILE:big\n");
        for (size_t line = text.find('\n', at) + 1; line < rec; line = text.find('\n', line) + 1) {
            const size_t comma1 = text.find(',', text.find(',', line) + 1);
            xs.insert(text.substr(comma1 + 1, text.find(',', comma1 + 1) - comma1 - 1));
        }
        if (xs.size() != 1) failure = "round " + std::to_string(round) + ": the edited macro is mixed";
        int expected = 0;
        for (size_t line = rec + 12; line < text.size() && failure.empty(); line = text.find('\n', line) + 1) {
            UnifiedEvent e{};
            ASSERT_TRUE(ParseEventLine(std::string_view(text).substr(line, text.find('\n', line) - line), e));
            if (e.vk != expected++) failure = "round " + std::to_string(round) + ": recorded events out of order";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    editor.join();
    recorder.join();
    isRecording.store(false);
    EXPECT_EQ(failure, "");
}

// The same, made deterministic: an edit lands exactly between two chunks of the copy (or after
// the last), and the recorder appends there. The save starts its copy again and writes the state
// after the edit, with the appended event.
int g_ChunksBeforeEdit = 0;
void (*g_EditBetweenChunks)() = nullptr;

void EditEveryEvent() {
    std::lock_guard<std::mutex> lock(profileMutex);
    for (UnifiedEvent& e : profiles[0].events) e.x = 7;
    MarkSessionChanged();
}

TEST_F(SessionFile, ASaveStartsItsCopyAgainWhenAnEditLandsBetweenChunks) {
    const struct {
        const char* when;
        int chunk;  // the edit comes after this many chunks (150000 events are five)
        void (*edit)();
    } cases[] = {
        {"after the first chunk", 1, EditEveryEvent},
        {"after the last chunk", 5, EditEveryEvent},
        {"events deleted after the first chunk", 1,
         [] {
             std::lock_guard<std::mutex> lock(profileMutex);
             profiles[0].events.resize(40000);
             MarkSessionChanged();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        std::vector<UnifiedEvent> big = ManyEvents(150000);
        for (UnifiedEvent& e : big) e.x = 0;
        SetProfiles({MacroProfile{"big", "", big}, MacroProfile{"rec", "", {}}}, 1);
        isRecording.store(true);
        g_ChunksBeforeEdit = c.chunk;
        g_EditBetweenChunks = c.edit;
        g_SessionCopyChunkHook = [] {
            if (--g_ChunksBeforeEdit != 0) return;
            g_EditBetweenChunks();
            RecordEvent(UnifiedEvent{kEventKeyboard, 0, 0, 0, 0, 65, true, 0});
        };
        const bool saved = SaveSessionState();
        g_SessionCopyChunkHook = nullptr;
        isRecording.store(false);
        ASSERT_TRUE(saved);
        ASSERT_LE(g_ChunksBeforeEdit, 0) << "the edit was never made";
        EXPECT_TRUE(ReadFile(path) == SavedText()) << "the file is not the state after the edit";
    }
}

// The new text is on disk before it takes the file's name, and the name change before the save
// counts as done: a crash leaves the old file or the new one, never an empty one.
std::vector<std::string> g_FileOperations;

std::string PathOfDescriptor(int fd) {
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

TEST_F(SessionFile, ASaveFlushesTheNewTextBeforeItTakesTheName) {
    SetProfiles({MacroProfile{"p", "", {Key(65, true, 0)}}});
    g_FileOperations.clear();
    g_SessionFileSync = [](int fd) {
        g_FileOperations.push_back("fsync " + PathOfDescriptor(fd));
        return fsync(fd);
    };
    g_SessionFileRename = [](const char* from, const char* to) {
        g_FileOperations.push_back(std::string("rename ") + from + " " + to);
        return rename(from, to);
    };
    const bool saved = SaveSessionState();
    g_SessionFileSync = [](int fd) { return fsync(fd); };
    g_SessionFileRename = [](const char* from, const char* to) { return rename(from, to); };
    ASSERT_TRUE(saved);
    const std::string real = std::filesystem::canonical(path).string();
    const std::string folder = std::filesystem::path(real).parent_path().string();
    EXPECT_EQ(g_FileOperations,
              (std::vector<std::string>{"fsync " + real + ".tmp", "rename " + path + ".tmp " + path, "fsync " + folder}));
}

}  // namespace
