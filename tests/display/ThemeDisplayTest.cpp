// Themes and opened files in the real application under Xvfb with openbox: a theme named on the
// command line, a theme dropped on the window by a second X client speaking XDND, and the
// themes-folder watch.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/AppProcess.h"
#include "support/ThemeFixtures.h"
#include "support/XServer.h"
#include "support/XdndSource.h"

using namespace apptest;
using namespace themetest;

namespace {

std::string ThemeWithColour(const std::string& name, const std::string& bgMain, bool skinned) {
    ThemeText t;
    t.name = Quoted(name);
    t.bgMain = Quoted(bgMain);
    if (skinned) {
        t.format = "2";
        t.skin = SkinJson({{"window", Base64(PngBytes(1024, 768, 0x204060))}, {"button", Base64(PngBytes(192, 64))}});
    }
    return t.Json();
}

class ThemeDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(server_, /*withWindowManager=*/true));
        char tmpl[] = "/tmp/plm-theme-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        downloads_ = home_ + "/Downloads";
        mkdir(downloads_.c_str(), 0700);
        dpy_ = XOpenDisplay(server_.display.c_str());
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        app_.Terminate();
        if (dpy_) XCloseDisplay(dpy_);
        StopTestXServer(server_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }
    std::string Downloaded(const std::string& name, const std::string& text) {
        const std::string path = downloads_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string ThemesDir() const { return home_ + "/.local/share/Pelmora/themes"; }
    void StartReady(const std::vector<std::string>& args = {}) {
        app_ = LaunchApp(PLM_APP_EXE, home_, args);
        ASSERT_TRUE(WaitFor([&] { return app_.Has("page-ready "); }, milliseconds(30000)))
            << ReadAll(app_.control + "/output.log");
    }
    std::string Listed() const { return app_.Query("[...document.querySelectorAll('#theme-select option')].map(o => o.textContent).join('|')"); }

    TestXServer server_;
    std::string home_;
    std::string downloads_;
    Display* dpy_ = nullptr;
    AppProcess app_;
};

TEST_F(ThemeDisplayTest, ThemesNamedOnTheCommandLineAreInstalledListedAndTheLastIsApplied) {
    const std::string path = Downloaded("Sea Breeze.plmtheme", ThemeWithColour("Sea breeze", "#112233", true));
    const std::string uri = "file://" + Downloaded("Dusk (1).plmtheme", ThemeWithColour("Dusk", "#445566", false));
    // The second one is given as a URI with its blanks and brackets percent-encoded.
    StartReady({path, "file://" + downloads_ + "/Dusk%20%281%29.plmtheme"});
    EXPECT_TRUE(app_.QueryUntil("document.getElementById('theme-select').value", "Dusk (1)", milliseconds(10000)));
    EXPECT_EQ(Listed(), "Pelmora|Light|Midnight|Dusk|Sea breeze");
    EXPECT_EQ(app_.Query("getSharedTheme()"), "Dusk (1)");
    EXPECT_EQ(app_.Query("getComputedStyle(document.documentElement).getPropertyValue('--bg-main').trim()"), "#445566");
    EXPECT_EQ(ReadAll(ThemesDir() + "/Sea Breeze.plmtheme"), ReadAll(path));

    // Choosing the skinned one shows its colours and its window piece.
    app_.Eval("const s = document.getElementById('theme-select'); s.value = 'Sea Breeze'; s.dispatchEvent(new Event('change'))");
    EXPECT_TRUE(app_.QueryUntil("document.documentElement.dataset.skin", "Sea Breeze", milliseconds(10000)));
    EXPECT_EQ(app_.Query("getComputedStyle(document.documentElement).getPropertyValue('--bg-main').trim()"), "#112233");
    EXPECT_EQ(app_.Query("getComputedStyle(document.body).backgroundImage.slice(0, 26)"), "url(\"data:image/png;base64");
    EXPECT_TRUE(app_.QueryUntil("getSharedTheme()", "Sea Breeze", milliseconds(10000))) << app_.Query("getSharedTheme()");
}

TEST_F(ThemeDisplayTest, AShownSkinIsFetchedAgainOnlyWhenItsFileChanges) {
    StartReady();
    const auto land = [&](const std::string& name, const std::string& text) {
        const std::string staged = Downloaded(name, text);
        return std::rename(staged.c_str(), (ThemesDir() + "/" + name).c_str()) == 0;
    };
    ASSERT_TRUE(land("Skin.plmtheme", ThemeWithColour("Skinned", "#223344", true)));
    ASSERT_TRUE(WaitFor([&] { return Listed().find("Skinned") != std::string::npos; }, milliseconds(10000))) << Listed();
    app_.Eval("const s = document.getElementById('theme-select'); s.value = 'Skin'; s.dispatchEvent(new Event('change'))");
    ASSERT_TRUE(app_.QueryUntil("document.documentElement.dataset.skin", "Skin", milliseconds(10000)));
    // Counts the skin fetches, and the folder changes the page has finished handling; notes
    // when a handled one had listed Other (a late report of the first landing may come first).
    app_.Eval("window.skinFetches = 0; window.folderChanges = 0; window.otherHandled = false;"
              " const piece = window.getSkinPiece;"
              " window.getSkinPiece = (...a) => { window.skinFetches++; return piece(...a); };"
              " const changed = window.onThemeFolderChanged;"
              " window.onThemeFolderChanged = async () => { await changed(); window.folderChanges++;"
              " window.otherHandled ||= [...document.querySelectorAll('#theme-select option')]"
              ".some(o => o.textContent === 'Other'); }");

    ASSERT_TRUE(land("Other.plmtheme", ThemeWithColour("Other", "#010203", false)));
    EXPECT_TRUE(app_.QueryUntil("window.otherHandled", "true", milliseconds(10000))) << Listed();
    // Every report of the landing handled: the count of handled changes holds still.
    std::string handled = app_.Query("window.folderChanges");
    int same = 0;
    WaitFor([&] {
        std::this_thread::sleep_for(milliseconds(300));
        const std::string now = app_.Query("window.folderChanges");
        same = now == handled ? same + 1 : 0;
        handled = now;
        return same >= 2;
    }, milliseconds(15000));
    EXPECT_EQ(app_.Query("window.skinFetches"), "0") << "an unchanged skin was fetched again";
    EXPECT_EQ(app_.Query("document.documentElement.dataset.skin"), "Skin");
    EXPECT_EQ(app_.Query("getComputedStyle(document.body).backgroundImage.slice(0, 26)"), "url(\"data:image/png;base64");

    ASSERT_TRUE(land("Skin.plmtheme", ThemeWithColour("Skinned", "#556677", true)));
    EXPECT_TRUE(WaitFor([&] { return app_.Query("window.skinFetches") != "0"; }, milliseconds(10000)))
        << "the changed skin was not fetched";
    EXPECT_TRUE(app_.QueryUntil("getComputedStyle(document.documentElement).getPropertyValue('--bg-main').trim()",
                                "#556677", milliseconds(10000)));
}

TEST_F(ThemeDisplayTest, AThemeDroppedOnTheWindowByAnotherClientIsInstalledAndApplied) {
    StartReady();
    Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = FindClientWindowOfPid(dpy_, app_.pid)) != 0; }, milliseconds(10000)));
    const std::string text = Downloaded("notes.txt", "just text");
    // Held over the window, a text file shows that it cannot be dropped; a theme shows a copy.
    const XdndResult hoverText = XdndHoverFiles(dpy_, window, 200, 300, {text});
    EXPECT_TRUE(hoverText.statusSeen);
    EXPECT_FALSE(hoverText.lastAccepted) << "the window offers to take a text file";
    EXPECT_EQ(hoverText.lastAction, static_cast<Atom>(None));
    const std::string theme = Downloaded("Dropped.PLMTHEME", ThemeWithColour("Dropped in", "#abcdef", false));
    const XdndResult hoverTheme = XdndHoverFiles(dpy_, window, 200, 300, {theme});
    EXPECT_TRUE(hoverTheme.lastAccepted);
    EXPECT_EQ(hoverTheme.lastAction, XInternAtom(dpy_, "XdndActionCopy", False));
    EXPECT_EQ(app_.Query("getSharedTheme()"), "pelmora") << "hovering dropped nothing";
    const XdndResult refused = XdndDropFiles(dpy_, window, 200, 300, {text});
    EXPECT_FALSE(refused.accepted && refused.dropSucceeded) << "a text file is not ours";

    const XdndResult dropped = XdndDropFiles(dpy_, window, 200, 300, {text, theme});
    EXPECT_TRUE(dropped.accepted);
    EXPECT_TRUE(dropped.finished && dropped.dropSucceeded);
    EXPECT_TRUE(app_.QueryUntil("getSharedTheme()", "Dropped", milliseconds(10000)));
    EXPECT_TRUE(app_.QueryUntil("document.getElementById('theme-select').value", "Dropped", milliseconds(10000)));
    EXPECT_EQ(app_.Query("getComputedStyle(document.documentElement).getPropertyValue('--bg-main').trim()"), "#abcdef");
    EXPECT_EQ(app_.Query("document.location.href.startsWith('file:') ? 'loaded a file' : 'page kept'"), "page kept");
}

TEST_F(ThemeDisplayTest, AThemeCopiedIntoOrRemovedFromTheFolderByHandShowsUpOrGoes) {
    StartReady();
    const std::string staged = Downloaded("By Hand.plmtheme", ThemeWithColour("By hand", "#010203", false));
    ASSERT_EQ(std::system(("cp '" + staged + "' '" + ThemesDir() + "/'").c_str()), 0);
    EXPECT_TRUE(WaitFor([&] { return Listed().find("By hand") != std::string::npos; }, milliseconds(10000))) << Listed();
    ASSERT_EQ(std::remove((ThemesDir() + "/By Hand.plmtheme").c_str()), 0);
    EXPECT_TRUE(WaitFor([&] { return Listed().find("By hand") == std::string::npos; }, milliseconds(10000))) << Listed();
}

TEST_F(ThemeDisplayTest, ABadThemeFileOpenedAtStartIsRefusedWithAnAlertAndChangesNothing) {
    const std::string bad = Downloaded("Broken.plmtheme", "{\"name\":\"Broken\",\"bgMain\":\"red\"}");
    StartReady({bad});
    // The message waits for the page, which shows it in a native alert: a second window.
    EXPECT_TRUE(WaitFor([&] { return ClientWindowsOfPid(dpy_, app_.pid).size() == 2; }, milliseconds(10000)));
    EXPECT_EQ(app_.Query("getSharedTheme()"), "pelmora");
    // The page fills its list from its own call for the themes.
    const std::string listed = "[...document.querySelectorAll('#theme-select option')].map(o => o.textContent).join('|')";
    EXPECT_TRUE(app_.QueryUntil(listed, "Pelmora|Light|Midnight", milliseconds(10000))) << Listed();
    EXPECT_EQ(access((ThemesDir() + "/Broken.plmtheme").c_str(), F_OK), -1);
}

TEST_F(ThemeDisplayTest, ADangerousMacroOpenedFromASecondStartWaitsForConfirmationInTheFirst) {
    StartReady();
    const std::string profilesBefore = app_.Query("getProfiles()");
    // Shift+Delete: a danger finding of the import scan.
    const std::string risky = "Risky\n3,1.5,0,0,0,16,1,0\n3,1.5,0,0,0,46,1,0\n3,1.5,0,0,0,46,0,0\n3,1.5,0,0,0,16,0,0\n";
    auto handOver = [&](const std::string& path) {
        AppProcess second = LaunchApp(PLM_APP_EXE, home_, {path}, /*withControl=*/false);
        int status = 0;
        ASSERT_TRUE(WaitFor([&] { return waitpid(second.pid, &status, WNOHANG) == second.pid; }, milliseconds(15000)));
        second.pid = -1;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    };
    const std::string question = "document.getElementById('overlay').classList.contains('hidden') ? 'hidden' : "
                                 "document.querySelector('#dialog h3').textContent + ' / ' + "
                                 "document.querySelector('#dialog h3 + div').textContent";
    ASSERT_NO_FATAL_FAILURE(handOver(Downloaded("Risky.plmmacro", risky)));
    EXPECT_TRUE(app_.QueryUntil(question, "This macro does something risky / The safety check found in Risky.plmmacro:",
                                milliseconds(10000)))
        << app_.Query(question);
    EXPECT_EQ(app_.Query("getPendingMacroImport().then(p => p.outcome + ' ' + p.level)"), "pending danger");
    // A second hand-over takes the first one's place: the question says which file waits.
    ASSERT_NO_FATAL_FAILURE(handOver(Downloaded("Also risky.plmmacro", risky)));
    EXPECT_TRUE(app_.QueryUntil(question, "This macro does something risky / The safety check found in Also risky.plmmacro:",
                                milliseconds(10000)))
        << app_.Query(question);
    EXPECT_EQ(app_.Query("getProfiles()"), profilesBefore) << "nothing was imported";
}

// Macro names in Latin-1 or with bytes that lead nothing, handed over by a second start: the page
// lists them with U+FFFD in place of each bad sequence, picks and deletes them by their place in
// the list, and a restart finds them again with their own bytes.
TEST_F(ThemeDisplayTest, MacroNamesThatAreNotUtf8AreListedPickedAndDeletedFromThePageAndSurviveARestart) {
    const std::string fffd = "\xef\xbf\xbd";
    const std::string names = "[...document.querySelectorAll('#profile-select option')].map(o => o.textContent).join('|')";
    StartReady();
    const std::string latin1 = Downloaded("latin1.plmmacro", "Caf\xe9\n3,0.25,0,0,0,65,1,0\n3,0.5,0,0,0,65,0,0\n");
    const std::string stray = Downloaded("stray.plmmacro", "Bad\xf8\xff\n");
    AppProcess second = LaunchApp(PLM_APP_EXE, home_, {latin1, stray}, /*withControl=*/false);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(second.pid, &status, WNOHANG) == second.pid; }, milliseconds(15000)));
    second.pid = -1;
    const std::string listed = "Default Tracking Profile|Caf" + fffd + "|Bad" + fffd + fffd;
    EXPECT_TRUE(app_.QueryUntil(names, listed, milliseconds(10000))) << app_.Query(names);

    app_.Eval("const p = document.getElementById('profile-select'); p.value = '1'; p.dispatchEvent(new Event('change'))");
    EXPECT_TRUE(app_.QueryUntil("getProfiles().then(p => p.current)", "1", milliseconds(10000)));
    EXPECT_TRUE(app_.QueryUntil("getMacroEvents().then(e => e.length)", "2", milliseconds(10000)));

    ASSERT_EQ(app_.Terminate(), 0);
    const std::string session = ReadAll(home_ + "/.local/share/Pelmora/session.dat");
    EXPECT_NE(session.find("Caf\xe9\n"), std::string::npos) << "the name keeps its bytes";
    EXPECT_NE(session.find("Bad\xf8\xff\n"), std::string::npos) << "the name keeps its bytes";
    StartReady();
    EXPECT_TRUE(app_.QueryUntil(names, listed, milliseconds(10000))) << app_.Query(names);
    EXPECT_TRUE(app_.QueryUntil("document.getElementById('profile-select').value", "1", milliseconds(10000)))
        << app_.Query("document.getElementById('profile-select').value");

    app_.Eval("const p = document.getElementById('profile-select'); p.value = '2'; p.dispatchEvent(new Event('change'))");
    EXPECT_TRUE(app_.QueryUntil("getProfiles().then(p => p.current)", "2", milliseconds(10000)));
    app_.Eval("deleteProfile().then(() => window.onProfileImported())");
    EXPECT_TRUE(app_.QueryUntil(names, "Default Tracking Profile|Caf" + fffd, milliseconds(10000))) << app_.Query(names);
}

}  // namespace
