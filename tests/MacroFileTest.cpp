// Macro file writer and reader: lines, settings line, event fields and failures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "engine/AppState.h"
#include "macro/MacroFile.h"
#include "persistence/SettingsLines.h"

namespace {

namespace fs = std::filesystem;

class MacroFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/macro-file-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
    std::string WriteText(const std::string& name, const std::string& text) const {
        const std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A profile the reader must leave alone on failure.
    static MacroProfile Sentinel() {
        return MacroProfile{"untouched", "1,2,3", {UnifiedEvent{3, 9.0, 0, 0, 0, 70, true, 0}}};
    }

    fs::path dir_;
};

UnifiedEvent Key(double time, int32_t vk, bool down) { return UnifiedEvent{3, time, 0, 0, 0, vk, down, 0}; }

void ExpectSameEvent(const UnifiedEvent& a, const UnifiedEvent& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_DOUBLE_EQ(a.time, b.time);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.vk, b.vk);
    EXPECT_EQ(a.down, b.down);
    EXPECT_EQ(a.wheel, b.wheel);
}

TEST_F(MacroFileTest, RoundTripKeepsNameAndEventsWithSixDigitTimes) {
    const MacroProfile written{
        "  My macro, v2  ",
        "not,the,live,settings",
        {
            UnifiedEvent{0, 0.5, -1920, 1080, 0, 0, false, 0},
            UnifiedEvent{2, 1234.5678, 5, 6, kMouseLeftDown, 0, true, 0},
            UnifiedEvent{3, 1234567.5, 0, 0, std::numeric_limits<uint64_t>::max(), 65, true, 0},
            UnifiedEvent{4, 0.000123456789, 0, 0, 0, 0, false, -360},
            UnifiedEvent{5, 2, 0, 0, 0, kToolKeySpammer, true, 0},
        }};
    const std::string path = PathOf("m.plmmacro");
    ASSERT_TRUE(WriteMacroFile(path, written));

    const std::string expected = "  My macro, v2  \nSETTINGS:" + SerializeSettings() +
                                 "\n"
                                 "0,0.5,-1920,1080,0,0,0,0\n"
                                 "2,1234.57,5,6,2,0,1,0\n"
                                 "3,1.23457e+06,0,0,18446744073709551615,65,1,0\n"
                                 "4,0.000123457,0,0,0,0,0,-360\n"
                                 "5,2,0,0,0,2,1,0\n";
    EXPECT_EQ(ReadText(path), expected);

    MacroProfile read;
    ASSERT_EQ(ParseMacroFile(path, read), "");
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.settings, ProfileSettingsFromMacroSettingsLine(SerializeSettings()));
    ASSERT_EQ(read.events.size(), written.events.size());
    const double roundedTimes[] = {0.5, 1234.57, 1234570, 0.000123457, 2};
    for (size_t i = 0; i < read.events.size(); ++i) {
        UnifiedEvent expectedEvent = written.events[i];
        expectedEvent.time = roundedTimes[i];
        ExpectSameEvent(read.events[i], expectedEvent);
    }
}

TEST_F(MacroFileTest, ExportReplacesAnOlderFileWholeAndLeavesNoTemporaryFile) {
    const std::string path = PathOf("m.plmmacro");
    MacroProfile big{"Big", "", {}};
    for (int i = 0; i < 1000; ++i) big.events.push_back(Key(i * 0.1, 65, i % 2 == 0));
    ASSERT_TRUE(WriteMacroFile(path, big));
    const MacroProfile small{"Small", "", {Key(0.25, 66, true)}};
    ASSERT_TRUE(WriteMacroFile(path, small));

    EXPECT_EQ(ReadText(path), "Small\nSETTINGS:" + SerializeSettings() + "\n3,0.25,0,0,0,66,1,0\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(MacroFileTest, ExportSavesUnderTheLongestNameTheFolderAllows) {
    // 255 bytes: the longest file name; the temporary file must not need a longer one.
    const std::string name = std::string(255 - std::string(".plmmacro").size(), 'n') + ".plmmacro";
    const std::string path = PathOf(name);
    ASSERT_TRUE(WriteMacroFile(path, MacroProfile{"Long", "", {Key(0.25, 66, true)}}));
    EXPECT_EQ(ReadText(path), "Long\nSETTINGS:" + SerializeSettings() + "\n3,0.25,0,0,0,66,1,0\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(MacroFileTest, ExportThatCannotCompleteReportsFailureAndChangesNothing) {
    const MacroProfile profile{"P", "", {Key(0.25, 66, true)}};
    EXPECT_FALSE(WriteMacroFile(PathOf("missing-folder/m.plmmacro"), profile));
    EXPECT_FALSE(fs::exists(PathOf("missing-folder")));

    // A folder where the file should go: the rename fails after the data was written.
    fs::create_directory(PathOf("taken.plmmacro"));
    EXPECT_FALSE(WriteMacroFile(PathOf("taken.plmmacro"), profile));
    EXPECT_TRUE(fs::is_directory(PathOf("taken.plmmacro")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(MacroFileTest, EveryNameAProfileCanHaveReadsBackAsWritten) {
    // Names come from session.dat, which keeps carriage returns.
    const std::string names[] = {"\r", "a\r", "a\r\r", "\ra", " ", "SETTINGS:x", std::string("a\0b", 3)};
    for (const std::string& name : names) {
        const std::string path = PathOf("n.plmmacro");
        ASSERT_TRUE(WriteMacroFile(path, MacroProfile{name, "", {Key(0.25, 66, true)}}));
        MacroProfile read;
        ASSERT_EQ(ParseMacroFile(path, read), "") << name;
        EXPECT_EQ(read.name, name);
        EXPECT_EQ(read.events.size(), 1u) << name;
    }
    // No macro file can carry an empty name: nothing is written.
    EXPECT_FALSE(WriteMacroFile(PathOf("empty.plmmacro"), MacroProfile{"", "", {}}));
    EXPECT_FALSE(fs::exists(PathOf("empty.plmmacro")));
}

TEST_F(MacroFileTest, ExportFollowsASymbolicLinkAndKeepsTheFileMode) {
    const MacroProfile profile{"P", "", {Key(0.25, 66, true)}};
    const std::string real = WriteText("real.plmmacro", "old\n");
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    fs::create_symlink("real.plmmacro", PathOf("link.plmmacro"));
    fs::create_symlink(PathOf("link.plmmacro"), PathOf("chain.plmmacro"));
    ASSERT_TRUE(WriteMacroFile(PathOf("chain.plmmacro"), profile));
    EXPECT_TRUE(fs::is_symlink(PathOf("chain.plmmacro")));
    EXPECT_TRUE(fs::is_symlink(PathOf("link.plmmacro")));
    EXPECT_EQ(ReadText(real), "P\nSETTINGS:" + SerializeSettings() + "\n3,0.25,0,0,0,66,1,0\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);

    // A link whose target does not exist yet creates that target.
    fs::create_symlink("new.plmmacro", PathOf("dangling.plmmacro"));
    const mode_t oldMask = umask(022);
    ASSERT_TRUE(WriteMacroFile(PathOf("dangling.plmmacro"), profile));
    umask(oldMask);
    EXPECT_TRUE(fs::is_symlink(PathOf("dangling.plmmacro")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(PathOf("new.plmmacro"))));
    EXPECT_EQ(fs::status(PathOf("new.plmmacro")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5) << "no temporary file left";
}

TEST_F(MacroFileTest, CrLfLineEndsReadLikeLf) {
    const std::string lf = "Demo\nSETTINGS:1,2,3,77,1,1,0,9,1,100,200\n3,0.25,0,0,0,65,1,0\n\n3,0.5,0,0,0,65,0\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    MacroProfile a, b;
    ASSERT_EQ(ParseMacroFile(WriteText("lf.plmmacro", lf), a), "");
    ASSERT_EQ(ParseMacroFile(WriteText("crlf.plmmacro", crlf), b), "");
    EXPECT_EQ(a.name, "Demo");
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.settings, a.settings);
    ASSERT_EQ(a.events.size(), 2u);
    ASSERT_EQ(b.events.size(), 2u);
    for (size_t i = 0; i < a.events.size(); ++i) ExpectSameEvent(b.events[i], a.events[i]);
}

// What is not a regular file is refused at once: a FIFO with no writer never blocks the reader,
// and a device is never read to its end.
TEST_F(MacroFileTest, OnlyRegularFilesWithinTheSizeCapAreRead) {
    const std::string fifo = PathOf("fifo.plmmacro");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = PathOf("zero.plmmacro");
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const std::string null = PathOf("null.plmmacro");
    ASSERT_EQ(symlink("/dev/null", null.c_str()), 0);
    const std::string folder = PathOf("folder.plmmacro");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Sparse: one byte past the cap costs no disk space.
    const std::string huge = PathOf("huge.plmmacro");
    ASSERT_EQ(truncate(WriteText("huge.plmmacro", "Huge\n").c_str(), off_t(kMaxMacroFileBytes) + 1), 0);
    const std::string linked = PathOf("linked.plmmacro");
    ASSERT_EQ(symlink(WriteText("real.plmmacro", "Real\n3,0.5,0,0,0,65,1,0\n").c_str(), linked.c_str()), 0);

    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {fifo, kMacroFileNotRegularMessage},
        {null, kMacroFileNotRegularMessage},
        {zero, kMacroFileNotRegularMessage},
        {folder, kMacroFileNotRegularMessage},
        {huge, kMacroFileTooLargeMessage},
        {linked, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MacroProfile out = Sentinel();
        auto reading = std::async(std::launch::async, [&] { return ParseMacroFile(c.path, out); });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Free the blocked reader so the test can end, then fail.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            reading.wait();
            ADD_FAILURE() << "the reader blocked";
            continue;
        }
        EXPECT_EQ(reading.get(), c.message);
        EXPECT_EQ(out.name, *c.message ? "untouched" : "Real");
    }
    EXPECT_EQ(std::string(kMacroFileNotRegularMessage),
              "That isn't a regular file, so Pelmora didn't read it as a macro file.");
    EXPECT_EQ(std::string(kMacroFileTooLargeMessage),
              "That macro file is too large to import - Pelmora reads macro files of up to 1 GiB.");
}

TEST_F(MacroFileTest, FailuresReturnTheirMessageAndLeaveTheProfileUntouched) {
    struct Case {
        const char* label;
        std::optional<std::string> text;  // nullopt: no file at all
        const char* message;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, "Couldn't open that macro file."},
        {"empty file", std::string(""), "That macro file is missing its profile name."},
        {"empty first line", std::string("\nSETTINGS:\n3,0.25,0,0,0,65,1,0\n"),
         "That macro file is missing its profile name."},
        {"lone CR first line", std::string("\r\n3,0.25,0,0,0,65,1,0\n"),
         "That macro file is missing its profile name."},
        {"lone CR file", std::string("\r"), "That macro file is missing its profile name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = c.text ? WriteText("f.plmmacro", *c.text) : PathOf("absent.plmmacro");
        MacroProfile out = Sentinel();
        EXPECT_EQ(ParseMacroFile(path, out), c.message);
        EXPECT_EQ(out.name, "untouched");
        EXPECT_EQ(out.settings, "1,2,3");
        ASSERT_EQ(out.events.size(), 1u);
        EXPECT_EQ(out.events[0].vk, 70);
    }
}

TEST_F(MacroFileTest, SettingsLineForms) {
    const std::string live = SerializeProfileSettings();
    struct Case {
        const char* label;
        std::string text;
        std::string settings;
        size_t events;
    };
    const Case cases[] = {
        {"name only", "Only\n", "", 0},
        {"name only, no line feed", "Only", "", 0},
        {"full settings line",
         "N\nSETTINGS:1,2,3,77,1,1,0,9,1,100,200,0,0,0,0,1,3.0,1,500,65,66,0,67,0,0,1,88,0,4,68,69,69|70,1,1,1,121\n"
         "3,0.25,0,0,0,65,1,0\n",
         "1,2,3,77,1,1,0,9,1,100,200,0,0,1,88,0,4,69,69|70,1", 1},
        {"empty settings line gives the live per-profile settings", "N\nSETTINGS:\n3,0.25,0,0,0,65,1,0\n", live, 1},
        {"lower-case prefix is an (invalid) event line", "N\nsettings:1,2,3\n3,0.25,0,0,0,65,1,0\n", "", 1},
        {"events from the second line", "N\n3,0.25,0,0,0,65,1,0\n3,0.5,0,0,0,65,0,0\n", "", 2},
        {"a settings line later on is no settings line", "N\n3,0.25,0,0,0,65,1,0\nSETTINGS:\n", "", 1},
    };
    const std::string liveBefore = SerializeSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MacroProfile out;
        ASSERT_EQ(ParseMacroFile(WriteText("s.plmmacro", c.text), out), "");
        EXPECT_EQ(out.settings, c.settings);
        EXPECT_EQ(out.events.size(), c.events);
    }
    EXPECT_EQ(SerializeSettings(), liveBefore);
    EXPECT_EQ(SerializeProfileSettings(), live);
}

TEST_F(MacroFileTest, BadEventLinesAreSkippedAndTheRestKept) {
    const std::string text =
        "N\n"
        "3,0.25,0,0,0,65,1,0\n"
        "3,abc,0,0,0,66,1,0\n"
        "\n"
        "3,0.5,0,0,0,99999999999,1,0\n"
        "3,nan,0,0,0,67,1,0\n"
        "3,0.75,0,0,0,68,0,0\r\n"
        "garbage\n"
        "3,1,0,0,0,69,1,0";
    MacroProfile out;
    ASSERT_EQ(ParseMacroFile(WriteText("e.plmmacro", text), out), "");
    ASSERT_EQ(out.events.size(), 3u);
    EXPECT_EQ(out.events[0].vk, 65);
    EXPECT_EQ(out.events[1].vk, 68);
    EXPECT_FALSE(out.events[1].down);
    EXPECT_EQ(out.events[2].vk, 69);
}

TEST(MacroEventLineTest, FieldEdgeCases) {
    constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* line;
        std::optional<UnifiedEvent> event;  // nullopt: the line is skipped
    };
    const Case cases[] = {
        {"3,0.5,10,20,0,65,1,0", UnifiedEvent{3, 0.5, 10, 20, 0, 65, true, 0}},
        {"3,0.5,10,20,0,65,1", UnifiedEvent{3, 0.5, 10, 20, 0, 65, true, 0}},
        {"3,0.5,10,20,0,65,1,", UnifiedEvent{3, 0.5, 10, 20, 0, 65, true, 0}},
        {"3,0.5,10,20,0,65,1,120,9,9", UnifiedEvent{3, 0.5, 10, 20, 0, 65, true, 120}},
        {"3,0.5,0,0,0,65,1,,5", std::nullopt},
        {"3,0.5,0,0,0,65,1,,", std::nullopt},
        {"3,0.5,0,0,0,65,1,x", std::nullopt},
        {"3,0.5,0,0,0,65,2,0", UnifiedEvent{3, 0.5, 0, 0, 0, 65, true, 0}},
        {"3,0.5,0,0,0,65,-1,0", UnifiedEvent{3, 0.5, 0, 0, 0, 65, true, 0}},
        {"3,abc,0,0,0,65,1,0", std::nullopt},
        {"3,,0,0,0,65,1,0", std::nullopt},
        {",0.5,0,0,0,65,1,0", std::nullopt},
        {"3,0.5,0,0,0,99999999999,1,0", std::nullopt},
        {"3,0.5,0,0,0,65", std::nullopt},
        {"5", std::nullopt},
        // Numbers: white space and a sign first, trailing text ignored, no hexadecimal.
        {"12abc,0.25s,0x10,-0,0,65,1,0", UnifiedEvent{12, 0.25, 0, 0, 0, 65, true, 0}},
        {" +7, \t1e-3,+5, -6,0,65,1,0", UnifiedEvent{7, 0.001, 5, -6, 0, 65, true, 0}},
        {"3,-2.5,0,0,0,65,1,0", UnifiedEvent{3, -2.5, 0, 0, 0, 65, true, 0}},
        {"3,+-1,0,0,0,65,1,0", std::nullopt},
        {"3,.5,0,0,0,65,1,0", UnifiedEvent{3, 0.5, 0, 0, 0, 65, true, 0}},
        {"3,-,0,0,0,65,1,0", std::nullopt},
        // Non-finite and out-of-range times are invalid.
        {"3,nan,0,0,0,65,1,0", std::nullopt},
        {"3,inf,0,0,0,65,1,0", std::nullopt},
        {"3,-INFINITY,0,0,0,65,1,0", std::nullopt},
        {"3,1e400,0,0,0,65,1,0", std::nullopt},
        // Type limits.
        {"-2147483648,0,0,0,0,0,0,2147483647", UnifiedEvent{INT32_MIN, 0, 0, 0, 0, 0, false, INT32_MAX}},
        {"2147483648,0,0,0,0,0,0,0", std::nullopt},
        {"3,0,0,0,0,0,0,-2147483649", std::nullopt},
        {"3,0,-9223372036854775808,9223372036854775807,0,0,0,0",
         UnifiedEvent{3, 0, INT64_MIN, INT64_MAX, 0, 0, false, 0}},
        {"3,0,9223372036854775808,0,0,0,0,0", std::nullopt},
        // flags is unsigned: "-" wraps, more than 64 bits does not fit.
        {"2,0,0,0,-1,0,0,0", UnifiedEvent{2, 0, 0, 0, kAllOnes, 0, false, 0}},
        {"2,0,0,0,18446744073709551615,0,0,0", UnifiedEvent{2, 0, 0, 0, kAllOnes, 0, false, 0}},
        {"2,0,0,0,18446744073709551616,0,0,0", std::nullopt},
        {"2,0,0,0,-18446744073709551616,0,0,0", std::nullopt},
        {"3,0,0,0,99999999999999999999999,0,0,0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UnifiedEvent out{99, 99, 99, 99, 99, 99, false, 99};
        const bool ok = ParseMacroEventLine(c.line, out);
        ASSERT_EQ(ok, c.event.has_value());
        if (ok) ExpectSameEvent(out, *c.event);
        else EXPECT_EQ(out.type, 99);
    }
}

TEST(MacroEventLineTest, WriterAndReaderAgreeOnEveryFieldForm) {
    const UnifiedEvent events[] = {
        {INT32_MIN, -0.5, INT64_MIN, INT64_MAX, std::numeric_limits<uint64_t>::max(), INT32_MAX, true, INT32_MIN},
        {3, 1e-7, 0, 0, 0, 65, false, 0},
        {3, 3e+20, 0, 0, 0, 65, true, 0},
    };
    for (const UnifiedEvent& e : events) {
        const std::string line = FormatMacroEventLine(e);
        SCOPED_TRACE(line);
        UnifiedEvent back{};
        ASSERT_TRUE(ParseMacroEventLine(line, back));
        ExpectSameEvent(back, e);
    }
}

TEST(MacroFileNameTest, McrExtensionIsRecognisedInAnyCase) {
    struct Case {
        const char* path;
        bool mcr;
    };
    const Case cases[] = {
        {"/tmp/OLD.MCR", true}, {"a.Mcr", true}, {".mcr", true}, {"x.mcR", true},
        {"mcr", false}, {"a.mcr.plmmacro", false}, {"amcr", false}, {"", false}, {"a.mcr ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasMcrExtension(c.path), c.mcr) << c.path;
}

}  // namespace
