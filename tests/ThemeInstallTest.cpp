// Installation, numbering, deletion and rescans against a temporary themes folder, and the
// signal the pop-out panels get.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CurrentTheme.h"
#include "panels/Panels.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/mac/MacPlatform.h"
#include "support/PersistenceSupport.h"
#include "support/ThemeFixtures.h"
#include "themes/Themes.h"

using namespace themetest;

namespace {

const char kNotATheme[] = "Pelmora only imports .plmtheme theme files.";
const char kBadKey[] =
    "That theme file's name uses characters Pelmora doesn't allow in a theme key - only letters, digits, spaces, "
    "and _ - . ( ) are permitted. Rename the file and try again.";
const char kLongNumberedKey[] =
    "That theme file's name is too long to number - a different theme file of that name is already installed, "
    "and the numbered name would pass the 64 characters Pelmora allows in a theme key. Rename the file with a "
    "shorter name and try again.";
const char kInvalid[] =
    "That theme file failed validation and was not imported - it may be corrupted, too large, or contain a value "
    "outside what a theme file is allowed to carry.";

std::string ThemeNamed(const std::string& name) {
    ThemeText t;
    t.name = Quoted(name);
    return t.Json();
}

// The SIGUSR1s the panel signals have sent to pid since the last FakeChildrenReset.
int ThemeSignalsTo(int pid) {
    int n = 0;
    for (const auto& [to, sig] : FakeSignalsSent()) n += to == pid && sig == SIGUSR1;
    return n;
}

class ThemeInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        src_ = persisttest::ProcessHome().root + "/downloads";
        mkdir(src_.c_str(), 0700);
        dir_ = GetThemesDirPath();
        std::system(("rm -rf '" + dir_ + "'/* '" + dir_ + "'/.[!.]*").c_str());
        ScanCustomThemes();
        SetCurrentTheme("pelmora");
    }
    std::string Source(const std::string& name, const std::string& text) {
        const std::string path = src_ + "/" + name;
        EXPECT_TRUE(persisttest::WriteTextFile(path, text));
        return path;
    }
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (const dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Install(const std::string& path, std::string* keyOut = nullptr) {
        std::string key;
        const std::string message = InstallThemeFile(path, key);
        if (keyOut) *keyOut = key;
        return message;
    }
    std::string src_;
    std::string dir_;
};

TEST_F(ThemeInstallTest, InstallsCopiesAndListsAThemeThenRegistersAnIdenticalFileWithoutCopying) {
    EXPECT_EQ(BindGetCustomThemes(), "[]");
    const std::string text = ThemeNamed("Ocean </script>");
    const std::string source = Source("Ocean.plmtheme", text);
    std::string key;
    ASSERT_EQ(Install(source, &key), "");
    EXPECT_EQ(key, "Ocean");
    EXPECT_EQ(ReadFile(dir_ + "/Ocean.plmtheme"), text);
    EXPECT_EQ(BindGetCustomThemes(),
              "[{\"key\":\"Ocean\",\"name\":\"Ocean \\u003c/script>\",\"bgMain\":\"#102030\",\"bgPanel\":\"#203040\","
              "\"bgHeader\":\"#304050\",\"accent\":\"#ff8800\",\"accentHover\":\"#ffaa33\",\"text\":\"rgb(240, 240, "
              "240)\",\"font\":\"'Segoe UI', Tahoma, Geneva, Verdana, sans-serif\",\"hasSkin\":false,\"skinId\":\"\"}]");
    EXPECT_TRUE(persisttest::ParsesAsJson(BindGetCustomThemes()));

    ASSERT_EQ(Install(source, &key), "");
    EXPECT_EQ(key, "Ocean");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"Ocean.plmtheme"}) << "no copy, no temporary left";
}

TEST_F(ThemeInstallTest, DifferentFilesOfOneNameGetNumberedCopies) {
    ASSERT_EQ(Install(Source("X.plmtheme", ThemeNamed("one"))), "");
    std::string key;
    ASSERT_EQ(Install(Source("X.plmtheme", ThemeNamed("two")), &key), "");
    EXPECT_EQ(key, "X (2)");
    ASSERT_EQ(Install(Source("X.plmtheme", ThemeNamed("three")), &key), "");
    EXPECT_EQ(key, "X (3)");
    // An identical copy of a numbered file is not recognised: it gets the next number.
    ASSERT_EQ(Install(Source("X.plmtheme", ThemeNamed("three")), &key), "");
    EXPECT_EQ(key, "X (4)");
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"X (2).plmtheme", "X (3).plmtheme", "X (4).plmtheme", "X.plmtheme"}));
    EXPECT_EQ(ReadFile(dir_ + "/X (2).plmtheme"), ThemeNamed("two"));
    EXPECT_EQ(g_CustomThemes.at("X (2)").name, "two");
}

TEST_F(ThemeInstallTest, RefusalsAnswerTheirMessageAndInstallNothing) {
    struct Case {
        const char* what;
        std::string path;
        const char* message;
    };
    const std::string longStem(62, 's');
    ASSERT_EQ(Install(Source(longStem + ".plmtheme", ThemeNamed("first"))), "");
    const std::vector<Case> cases = {
        {"another extension", Source("Ocean.json", ThemeNamed("x")), kNotATheme},
        {"only the extension", Source(".plmtheme", ThemeNamed("x")), kBadKey},
        {"a key with +", Source("a+b.plmtheme", ThemeNamed("x")), kBadKey},
        {"invalid JSON", Source("Broken.plmtheme", "{\"name\":"), kInvalid},
        {"a bad colour", Source("Bad.plmtheme", [] { ThemeText t; t.accent = Quoted("red"); return t.Json(); }()), kInvalid},
        {"a broken skin piece", Source("Skin.plmtheme", SkinnedThemeJson({{"button", Base64(PngBytes(192, 65))}})), kInvalid},
        {"a missing file", src_ + "/missing.plmtheme", kInvalid},
        // The numbered key would be 66 bytes: it must pass the key rule like any other, and
        // every character of it is allowed, so the answer is about the length.
        {"a numbered key over 64 bytes", Source(longStem + ".plmtheme", ThemeNamed("second")), kLongNumberedKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Install(c.path), c.message);
    }
    EXPECT_EQ(FolderNames(), std::vector<std::string>{longStem + ".plmtheme"});
    EXPECT_EQ(g_CustomThemes.size(), 1u);
    EXPECT_EQ(ReadFile(dir_ + "/" + longStem + ".plmtheme"), ThemeNamed("first")) << "the installed file is untouched";
}

// A theme file is JSON, which is UTF-8: a name that is not is refused like any other bad value,
// and it hides no other theme from the pages.
TEST_F(ThemeInstallTest, ANameThatIsNotUtf8IsRefusedAndHidesNoOtherTheme) {
    for (const char* name : {"W\xf8\xff\xfe", "Caf\xe9", "Bad\xf8\xff", "\xc0\xaf", "\xed\xa0\x80"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Install(Source("Odd.plmtheme", ThemeNamed(name))), kInvalid);
    }
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/Odd.plmtheme", ThemeNamed("W\xf8\xff\xfe")));
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/Fine.plmtheme", ThemeNamed("Caf\xc3\xa9")));
    ScanCustomThemes();
    const std::string list = BindGetCustomThemes();
    EXPECT_TRUE(persisttest::ParsesAsJson(list)) << list;
    ASSERT_EQ(g_CustomThemes.size(), 1u);
    EXPECT_EQ(g_CustomThemes.begin()->first, "Fine");
    EXPECT_NE(list.find("\"name\":\"Caf\xc3\xa9\""), std::string::npos) << list;
}

TEST_F(ThemeInstallTest, AnUpperCaseExtensionInstallsUnderItsOwnName) {
    std::string key;
    ASSERT_EQ(Install(Source("Loud.PLMTHEME", ThemeNamed("loud")), &key), "");
    EXPECT_EQ(key, "Loud");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"Loud.PLMTHEME"});
    ASSERT_EQ(Install(Source("Loud.PLMTHEME", ThemeNamed("louder")), &key), "");
    EXPECT_EQ(key, "Loud (2)");
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Loud (2).plmtheme", "Loud.PLMTHEME"}));
}

TEST_F(ThemeInstallTest, NoFileIsWrittenThroughASymlinkInTheFolder) {
    const std::string outside = src_ + "/outside.txt";
    ASSERT_TRUE(persisttest::WriteTextFile(outside, "keep me"));
    ASSERT_EQ(symlink(outside.c_str(), (dir_ + "/Link.plmtheme").c_str()), 0);
    ASSERT_EQ(symlink((src_ + "/never").c_str(), (dir_ + "/Dangling.plmtheme").c_str()), 0);
    std::string key;
    ASSERT_EQ(Install(Source("Link.plmtheme", ThemeNamed("a")), &key), "");
    EXPECT_EQ(key, "Link (2)");
    ASSERT_EQ(Install(Source("Dangling.plmtheme", ThemeNamed("b")), &key), "");
    EXPECT_EQ(key, "Dangling (2)");
    EXPECT_EQ(ReadFile(outside), "keep me");
    EXPECT_FALSE(PlatformFileExists(src_ + "/never"));
}

TEST_F(ThemeInstallTest, ARescanFollowsTheFolderAndSkipsWhatIsNotATheme) {
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/Hand.plmtheme", ThemeNamed("by hand")));
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/Also.PlmTheme", ThemeNamed("odd case")));
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/.plmtheme", ThemeNamed("too short a name")));
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/a+b.plmtheme", ThemeNamed("plus")));
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/Bad.plmtheme", "{}"));
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/.installing-abcdef.tmp", ThemeNamed("half")));
    ASSERT_EQ(mkdir((dir_ + "/Folder.plmtheme").c_str(), 0700), 0);
    ScanCustomThemes();
    std::vector<std::string> keys;
    for (const auto& entry : g_CustomThemes) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Also", "Hand"}));
    EXPECT_EQ(g_CustomThemes.at("Hand").path, dir_ + "/Hand.plmtheme");

    PlatformDeleteFile(dir_ + "/Hand.plmtheme");
    ScanCustomThemes();
    EXPECT_EQ(g_CustomThemes.count("Hand"), 0u);
    EXPECT_EQ(g_CustomThemes.count("Also"), 1u);
}

TEST_F(ThemeInstallTest, DeletingFindsTheFileWhateverTheCaseOfItsExtension) {
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/Mixed.PlmTheme", ThemeNamed("mixed")));
    ASSERT_TRUE(persisttest::WriteTextFile(dir_ + "/Mixedup.plmtheme", ThemeNamed("other")));
    ScanCustomThemes();
    ASSERT_EQ(g_CustomThemes.count("Mixed"), 1u);
    EXPECT_EQ(BindDeleteTheme("[\"Mixed\"]"), "");
    EXPECT_FALSE(PlatformFileExists(dir_ + "/Mixed.PlmTheme"));
    EXPECT_TRUE(PlatformFileExists(dir_ + "/Mixedup.plmtheme"));
    EXPECT_EQ(g_CustomThemes.count("Mixed"), 0u);
    ScanCustomThemes();
    EXPECT_EQ(g_CustomThemes.count("Mixed"), 0u) << "it does not come back";
}

TEST_F(ThemeInstallTest, ImportMakesTheThemeCurrentAndDeletingItFallsBackToPelmora) {
    const int panel = 4711;  // the fake platform only records signals
    FakeChildrenReset();
    g_ActiveChildProcesses["panel-spammer"] = panel;
    ASSERT_EQ(ImportThemeFromPath(Source("Dusk.plmtheme", ThemeNamed("dusk"))), "");
    EXPECT_EQ(CopyCurrentTheme(), "Dusk");
    EXPECT_EQ(LoadThemeFromFile(), "Dusk");
    EXPECT_EQ(ThemeSignalsTo(panel), 1) << "import tells the panels";

    EXPECT_EQ(BindDeleteTheme("[\"Dusk\"]"), "");
    EXPECT_EQ(CopyCurrentTheme(), "pelmora");
    EXPECT_EQ(LoadThemeFromFile(), "pelmora");
    EXPECT_EQ(ThemeSignalsTo(panel), 2) << "delete tells the panels";

    EXPECT_EQ(BindDeleteTheme("[\"Dusk\"]"), "") << "no longer installed";
    EXPECT_EQ(ThemeSignalsTo(panel), 2) << "deleting an unknown key sends nothing";
    g_ActiveChildProcesses.clear();
}

// The skinId the list gives the only listed theme.
std::string ListedSkinId() {
    const std::string list = BindGetCustomThemes();
    const std::string field = "\"skinId\":\"";
    const size_t at = list.find(field);
    return at == std::string::npos ? "<none>" : list.substr(at + field.size(), list.find('"', at + field.size()) - at - field.size());
}

TEST_F(ThemeInstallTest, AnInstalledSkinIsListedByItsInstalledFileAndKeepsItsCacheUntilTheFileChanges) {
    std::string key;
    ASSERT_EQ(Install(Source("Skin.plmtheme", SkinnedThemeJson({{"button", Base64(PngBytes(192, 64))}})), &key), "");
    EXPECT_EQ(g_CustomThemes.at(key).path, dir_ + "/Skin.plmtheme");
    ASSERT_NE(BindGetSkinPiece("[\"Skin|button\"]"), "\"\"");
    const std::string installed = ListedSkinId();
    EXPECT_NE(installed, "");
    ScanCustomThemes();  // the rescan the file's arrival starts
    EXPECT_EQ(SkinCacheKey(), "Skin");
    EXPECT_EQ(ListedSkinId(), installed);

    ASSERT_TRUE(persisttest::WriteTextFile(
        dir_ + "/Skin.plmtheme",
        SkinnedThemeJson({{"button", Base64(PngBytes(192, 64))}, {"window", Base64(PngBytes(1024, 768))}})));
    ScanCustomThemes();
    EXPECT_EQ(SkinCacheKey(), "");
    EXPECT_NE(ListedSkinId(), installed);
    EXPECT_NE(ListedSkinId(), "");
}

TEST_F(ThemeInstallTest, DeletingAThemeWhoseFileIsGoneStillErasesItsEntry) {
    ASSERT_EQ(Install(Source("Gone.plmtheme", ThemeNamed("gone"))), "");
    PlatformDeleteFile(dir_ + "/Gone.plmtheme");
    EXPECT_EQ(BindDeleteTheme("[\"Gone\"]"), "");
    EXPECT_EQ(g_CustomThemes.count("Gone"), 0u);
}

}  // namespace
