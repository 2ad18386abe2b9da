// Import staging: immediate commit, the pending slot and its replies, confirmation and
// cancellation, name de-duplication, settings at commit, and the export/import bindings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/PageBridge.h"
#include "engine/Profiles.h"
#include "engine/AppState.h"
#include "macro/MacroBindings.h"
#include "macro/MacroFile.h"
#include "macro/MacroImport.h"
#include "persistence/SettingsLines.h"
#include "platform/fake/FakePlatform.h"
#include "platform/mac/MacJson.h"
#include "support/PersistenceSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultProfileLine = "0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0";
constexpr const char* kImportedScript = "if (window.onProfileImported) window.onProfileImported();";
// Shift+Delete at 1.5 s: one "DANGER" finding.
constexpr const char* kDangerEvents =
    "3,1.5,0,0,0,16,1,0\n3,1.5,0,0,0,46,1,0\n3,1.5,0,0,0,46,0,0\n3,1.5,0,0,0,16,0,0\n";
// Alt+F4 twice: one "CAUTION" finding at 2 s.
constexpr const char* kCautionEvents =
    "3,2,0,0,0,18,1,0\n3,2,0,0,0,115,1,0\n3,2.5,0,0,0,115,0,0\n3,3,0,0,0,115,1,0\n3,3,0,0,0,18,0,0\n";
// Typing and clicks only: no finding.
constexpr const char* kCleanEvents = "3,0.5,0,0,0,79,1,0\n3,0.6,0,0,0,79,0,0\n2,1,5,5,2,0,1,0\n";
constexpr const char* kFileSettings =
    "SETTINGS:1,2,3,77,1,1,0,9,1,100,200,0,0,0,0,1,3.0,1,500,65,66,0,67,0,0,1,88,0,4,68,69,69|70,1,1,1,121\n";

// file: the file's base name as a JSON string literal.
std::string PendingReply(const std::string& id, const std::string& level, const std::string& file,
                         const std::string& matches) {
    return "{\"outcome\":\"pending\",\"pendingId\":\"" + id + "\",\"level\":\"" + level + "\",\"file\":" + file +
           ",\"matches\":[" + matches + "]}";
}
std::string Arg(const std::string& id) { return "[\"" + id + "\"]"; }

class MacroImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakePlatformReset();
        isRecording.store(false);
        EnsureDefaultProfileExists();
        char pattern[] = "/tmp/macro-import-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        g_MasterEvalFn = [this](const std::string& script) { scripts_.push_back(script); };
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
            g_MasterEvalFn = nullptr;
        }
        fs::remove_all(dir_);
    }

    std::string WriteMacro(const std::string& fileName, const std::string& text) {
        const std::string path = (dir_ / fileName).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> Names() {
        std::lock_guard<std::mutex> lock(profileMutex);
        std::vector<std::string> names;
        for (const MacroProfile& p : profiles) names.push_back(p.name);
        return names;
    }
    static MacroProfile Last() {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles.back();
    }
    static int32_t LastIndex() {
        std::lock_guard<std::mutex> lock(profileMutex);
        return static_cast<int32_t>(profiles.size()) - 1;
    }
    // Stages the danger macro under name and returns its pending id.
    std::string Stage(const std::string& name) {
        const std::string reply = ImportMacroFromPath(WriteMacro(name + ".plmmacro", name + "\n" + kDangerEvents));
        const std::string id = JsonParseField(reply, "pendingId");
        EXPECT_EQ(id.size(), 32u) << reply;
        return id;
    }

    fs::path dir_;
    std::vector<std::string> scripts_;
};

TEST_F(MacroImportTest, CleanMacrosAreCommittedAtOnceAndSelected) {
    const char* const bodies[] = {"", kCleanEvents, "2,1,5,5,2,0,1,0\n0,2,9,9,0,0,0,0\n"};
    int n = 0;
    for (const char* body : bodies) {
        SCOPED_TRACE(n);
        const std::string name = "Clean" + std::to_string(n++);
        EXPECT_EQ(ImportMacroFromPath(WriteMacro("c.plmmacro", name + "\n" + body)), "{\"outcome\":\"imported\"}");
        EXPECT_EQ(Last().name, name + " (Imported)");
        EXPECT_EQ(currentProfileIdx.load(), LastIndex());
    }
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
    EXPECT_TRUE(scripts_.empty());  // the page's own import learns the outcome from the reply
}

TEST_F(MacroImportTest, FindingsWaitWithTheExactPendingReplyUntilConfirmed) {
    const std::vector<std::string> before = Names();
    const int32_t selected = currentProfileIdx.load();
    const std::string reply = ImportMacroFromPath(WriteMacro("d.plmmacro", std::string("Macro\n") + kDangerEvents));
    const std::string id = JsonParseField(reply, "pendingId");
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << id;
    EXPECT_EQ(reply, PendingReply(id, "danger", "\"d.plmmacro\"",
                                  "{\"severity\":\"DANGER\",\"message\":\"Permanently deletes the selection and "
                                  "skips the Recycle Bin.\",\"atSec\":1.5}"));
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(currentProfileIdx.load(), selected);
    EXPECT_EQ(BindGetPendingMacroImport(), reply);
    EXPECT_EQ(BindGetPendingMacroImport(), reply);

    EXPECT_EQ(BindConfirmMacroImport(Arg(id)), "");
    EXPECT_EQ(Last().name, "Macro (Imported)");
    EXPECT_EQ(Last().events.size(), 4u);
    EXPECT_EQ(currentProfileIdx.load(), LastIndex());
    EXPECT_EQ(scripts_, std::vector<std::string>{kImportedScript});
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");

    // The same id again: nothing left to commit.
    EXPECT_EQ(BindConfirmMacroImport(Arg(id)), "");
    EXPECT_EQ(Names().size(), before.size() + 1);
    EXPECT_EQ(scripts_.size(), 1u);
}

TEST_F(MacroImportTest, CautionLevelReply) {
    const std::string reply = ImportMacroFromPath(WriteMacro("w.plmmacro", std::string("W\n") + kCautionEvents));
    const std::string id = JsonParseField(reply, "pendingId");
    EXPECT_EQ(reply, PendingReply(id, "caution", "\"w.plmmacro\"",
                                  "{\"severity\":\"CAUTION\",\"message\":\"Closes windows or tabs. You could "
                                  "lose unsaved work.\",\"atSec\":2}"));
}

TEST_F(MacroImportTest, ANewStagingReplacesTheOldOne) {
    const std::string first = Stage("First");
    const std::string second = Stage("Second");
    ASSERT_NE(first, second);
    const size_t count = Names().size();

    EXPECT_EQ(BindConfirmMacroImport(Arg(first)), "");
    EXPECT_EQ(Names().size(), count);
    EXPECT_TRUE(scripts_.empty());
    EXPECT_EQ(JsonParseField(BindGetPendingMacroImport(), "pendingId"), second);
    EXPECT_EQ(JsonParseField(BindGetPendingMacroImport(), "file"), "Second.plmmacro") << "the question names the file";

    EXPECT_EQ(BindConfirmMacroImport(Arg(second)), "");
    EXPECT_EQ(Names().size(), count + 1);
    EXPECT_EQ(Last().name, "Second (Imported)");
}

TEST_F(MacroImportTest, CancelAndStaleIdsChangeNothingElse) {
    const size_t count = Names().size();
    EXPECT_EQ(BindConfirmMacroImport(Arg("0123456789abcdef0123456789abcdef")), "");  // nothing staged
    EXPECT_EQ(BindCancelMacroImport(Arg("")), "");

    const std::string id = Stage("Macro");
    const std::string pending = BindGetPendingMacroImport();
    for (const std::string& wrong : {std::string(), id.substr(1), id + "0", Arg(id.substr(0, 31) + "x")}) {
        EXPECT_EQ(BindCancelMacroImport(wrong), "");
        EXPECT_EQ(BindConfirmMacroImport(wrong), "");
    }
    EXPECT_EQ(BindGetPendingMacroImport(), pending);
    EXPECT_EQ(Names().size(), count);

    EXPECT_EQ(BindCancelMacroImport(Arg(id)), "");
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
    EXPECT_EQ(BindConfirmMacroImport(Arg(id)), "");
    EXPECT_EQ(Names().size(), count);
    EXPECT_TRUE(scripts_.empty());
}

TEST_F(MacroImportTest, ConfirmWithoutAPageChannelStillCommits) {
    const std::string id = Stage("Macro");
    {
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        g_MasterEvalFn = nullptr;
    }
    EXPECT_EQ(BindConfirmMacroImport(Arg(id)), "");
    EXPECT_EQ(Last().name, "Macro (Imported)");
    EXPECT_TRUE(scripts_.empty());
}

TEST_F(MacroImportTest, ErrorsAreRepliedAndNothingIsStagedOrCommitted) {
    const size_t count = Names().size();
    struct Case {
        std::string path;
        std::string reply;
    };
    const Case cases[] = {
        {WriteMacro("OLD.MCR", std::string("Old\n") + kDangerEvents),
         "{\"outcome\":\"error\",\"message\":\".mcr files are no longer supported. Re-export that profile as "
         ".plmmacro from whatever version of Pelmora created it, then import that instead.\"}"},
        {(dir_ / "absent.plmmacro").string(), "{\"outcome\":\"error\",\"message\":\"Couldn't open that macro file.\"}"},
        {WriteMacro("noname.plmmacro", std::string("\n") + kDangerEvents),
         "{\"outcome\":\"error\",\"message\":\"That macro file is missing its profile name.\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ImportMacroFromPath(c.path), c.reply);
    EXPECT_EQ(Names().size(), count);
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
}

TEST_F(MacroImportTest, NamesAreMadeUnique) {
    const std::string path = WriteMacro("m.plmmacro", "Macro\n");
    ImportMacroFromPath(path);
    ImportMacroFromPath(path);
    const std::string id = Stage("Macro");
    BindConfirmMacroImport(Arg(id));
    const std::vector<std::string> names = Names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"Macro (Imported)", "Macro (Imported) (2)", "Macro (Imported) (3)"}));

    auto named = [](std::initializer_list<std::string> list) {
        std::vector<MacroProfile> v;
        for (const std::string& n : list) v.push_back(MacroProfile{n, "", {}});
        return v;
    };
    EXPECT_EQ(DedupeProfileName(named({"macro"}), "Macro"), "Macro");
    EXPECT_EQ(DedupeProfileName(named({"Macro"}), "Macro"), "Macro (2)");
    EXPECT_EQ(DedupeProfileName(named({"Macro", "Macro (3)"}), "Macro"), "Macro (2)");
    EXPECT_EQ(DedupeProfileName(named({"Macro", "Macro (2)", "Macro (02)"}), "Macro"), "Macro (3)");
    EXPECT_EQ(DedupeProfileName(named({"Macro (2)"}), "Macro"), "Macro");

    std::vector<MacroProfile> crowded = named({"Macro"});
    for (int n = 2; n <= 998; ++n) crowded.push_back(MacroProfile{"Macro (" + std::to_string(n) + ")", "", {}});
    EXPECT_EQ(DedupeProfileName(crowded, "Macro"), "Macro (999)");
    crowded.push_back(MacroProfile{"Macro (999)", "", {}});
    EXPECT_EQ(DedupeProfileName(crowded, "Macro"), "Macro");
}

TEST_F(MacroImportTest, SettingsAtCommit) {
    // A file with a settings line: stored in the profile, not applied.
    autoClickIntervalMs.store(77);
    keySpamIntervalMs.store(33);
    const std::string liveBefore = SerializeSettings();
    ImportMacroFromPath(WriteMacro("s.plmmacro", std::string("WithSettings\n") + kFileSettings + kCleanEvents));
    EXPECT_EQ(Last().settings, "1,2,3,77,1,1,0,9,1,100,200,0,0,1,88,0,4,69,69|70,1");
    EXPECT_EQ(currentProfileIdx.load(), LastIndex());
    EXPECT_EQ(SerializeSettings(), liveBefore);

    // Without one: the live per-profile settings go back to their defaults and are stored.
    const std::string id = Stage("NoSettings");
    BindConfirmMacroImport(Arg(id));
    EXPECT_EQ(Last().name, "NoSettings (Imported)");
    EXPECT_EQ(Last().settings, kDefaultProfileLine);
    EXPECT_EQ(SerializeProfileSettings(), kDefaultProfileLine);
    EXPECT_EQ(autoClickIntervalMs.load(), 5);
}

TEST_F(MacroImportTest, CommitDuringARecordingAppendsWithoutSelecting) {
    autoClickIntervalMs.store(77);
    const std::string id = Stage("Staged");
    isRecording.store(true);
    const int32_t selected = currentProfileIdx.load();
    const std::string liveBefore = SerializeSettings();

    EXPECT_EQ(ImportMacroFromPath(WriteMacro("c.plmmacro", std::string("Clean\n") + kCleanEvents)),
              "{\"outcome\":\"imported\"}");
    BindConfirmMacroImport(Arg(id));

    const std::vector<std::string> names = Names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "Clean (Imported)");
    EXPECT_EQ(names.back(), "Staged (Imported)");
    EXPECT_EQ(currentProfileIdx.load(), selected);
    EXPECT_EQ(SerializeSettings(), liveBefore);
    EXPECT_EQ(Last().settings, "");  // the defaults, applied when the profile is selected
}

TEST(MacroImportReplyTest, PendingReplyEscapesTheFileAndMessagesAndWritesFiniteTimes) {
    MacroScanResult scan;
    scan.level = "danger";
    scan.matches = {
        {"x", "DANGER", "say \"hi\"\n\\ <b>\x01", "t", 1234567.5},
        {"y", "CAUTION", "plain", "t", std::numeric_limits<double>::quiet_NaN()},
        {"z", "CAUTION", "", "t", -std::numeric_limits<double>::infinity()},
        {"w", "CAUTION", "m", "t", 12},
    };
    EXPECT_EQ(PendingMacroImportToJson("abc", "say \"hi\" <b>\x01\xff.plmmacro", scan),
              PendingReply("abc", "danger", "\"say \\\"hi\\\" <b>\\u0001\xef\xbf\xbd.plmmacro\"",
                           "{\"severity\":\"DANGER\",\"message\":\"say \\\"hi\\\"\\n\\\\ <b>\\u0001\",\"atSec\":1.23457e+06},"
                           "{\"severity\":\"CAUTION\",\"message\":\"plain\",\"atSec\":0},"
                           "{\"severity\":\"CAUTION\",\"message\":\"\",\"atSec\":0},"
                           "{\"severity\":\"CAUTION\",\"message\":\"m\",\"atSec\":12}"));
}

TEST(MacroImportReplyTest, RandomHexIds) {
    EXPECT_EQ(GenerateRandomHexId(0), "");
    EXPECT_EQ(GenerateRandomHexId(-3), "");
    const std::string a = GenerateRandomHexId(32);
    const std::string b = GenerateRandomHexId(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST_F(MacroImportTest, ImportBindingUsesTheOpenPanel) {
    EXPECT_EQ(BindImportProfile("[]"), "{\"outcome\":\"cancelled\"}");
    FakeScriptOpenAnswer(WriteMacro("p.plmmacro", "Picked\n"));
    EXPECT_EQ(BindImportProfile("[]"), "{\"outcome\":\"imported\"}");
    EXPECT_EQ(Last().name, "Picked (Imported)");
    const std::vector<FakeDialogRequest> dialogs = FakeDialogRequests();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].kind, "open");
    EXPECT_EQ(dialogs[0].ext, "plmmacro");
}

TEST_F(MacroImportTest, ExportBindingWritesTheCurrentProfileAndReportsFailure) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.push_back(MacroProfile{"Export me", "9,9", {UnifiedEvent{3, 0.25, 0, 0, 0, 65, true, 0}}});
        currentProfileIdx.store(static_cast<int32_t>(profiles.size()) - 1);
    }
    EXPECT_EQ(BindExportProfile("[]"), "");  // cancelled
    const std::string path = (dir_ / "out.plmmacro").string();
    FakeScriptSaveAnswer(path);
    EXPECT_EQ(BindExportProfile("[]"), "");
    EXPECT_EQ(ReadBytes(path), "Export me\nSETTINGS:" + SerializeSettings() + "\n3,0.25,0,0,0,65,1,0\n");

    FakeScriptSaveAnswer((dir_ / "missing" / "out.plmmacro").string());
    EXPECT_EQ(BindExportProfile("[]"), "\"Couldn't save that macro file.\"");

    // A nameless profile (possible in a hand-edited session.dat) is refused before any dialog.
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.back().name.clear();
    }
    EXPECT_EQ(BindExportProfile("[]"), "\"A profile without a name can't be saved as a macro file.\"");

    const std::vector<FakeDialogRequest> dialogs = FakeDialogRequests();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].kind, "save");
    EXPECT_EQ(dialogs[0].defaultName, "Export me.plmmacro");
    EXPECT_EQ(dialogs[0].ext, "plmmacro");
}

// The save panel's suggestion drops control characters (C0, DEL, C1) of the name, keeping every
// other character; the cancelled panel writes nothing.
TEST_F(MacroImportTest, TheSuggestedExportNameHoldsNoControlCharacters) {
    const struct {
        const char* name;
        const char* suggested;
    } cases[] = {
        {"Line\r", "Line.plmmacro"},
        {"\tTab\nbed\x01\x1f", "Tabbed.plmmacro"},
        {"Del\x7f C1\xc2\x80\xc2\x85\xc2\x9f", "Del C1.plmmacro"},
        {"Caf\xc3\xa9\xc2\xa0\xc2\xa9 \xe2\x80\xa8", "Caf\xc3\xa9\xc2\xa0\xc2\xa9 \xe2\x80\xa8.plmmacro"},
        {"Bad\xc2\r", "Bad\xef\xbf\xbd.plmmacro"},
    };
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.push_back(MacroProfile{"x", "", {}});
        currentProfileIdx.store(static_cast<int32_t>(profiles.size()) - 1);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles.back().name = c.name;
        }
        EXPECT_EQ(BindExportProfile("[]"), "");
        const std::vector<FakeDialogRequest> dialogs = FakeDialogRequests();
        ASSERT_FALSE(dialogs.empty());
        EXPECT_EQ(dialogs.back().defaultName, c.suggested);
    }
}

// A name that is not UTF-8 (a Latin-1 file) is imported with its bytes, listed for the page as
// valid UTF-8, and exported under the name the page shows with the file holding the bytes.
TEST_F(MacroImportTest, ANameThatIsNotUtf8IsImportedListedAndExportedWithItsBytes) {
    const std::string fffd = "\xef\xbf\xbd";
    FakeScriptOpenAnswer(WriteMacro("latin1.plmmacro", "Caf\xe9\n3,0.25,0,0,0,65,1,0\n"));
    EXPECT_EQ(BindImportProfile("[]"), "{\"outcome\":\"imported\"}");
    EXPECT_EQ(Last().name, "Caf\xe9 (Imported)");
    const std::string list = BindGetProfiles();
    EXPECT_NE(list.find("\"Caf" + fffd + " (Imported)\"]"), std::string::npos) << list;
    EXPECT_TRUE(persisttest::ParsesAsJson(list)) << list;

    const std::string path = (dir_ / "out.plmmacro").string();
    FakeScriptSaveAnswer(path);
    EXPECT_EQ(BindExportProfile("[]"), "");
    EXPECT_EQ(ReadBytes(path).substr(0, 16), "Caf\xe9 (Imported)\n");
    const std::vector<FakeDialogRequest> dialogs = FakeDialogRequests();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().defaultName, "Caf" + fffd + " (Imported).plmmacro");
}

}  // namespace
