// The main page's Profiles panel under Xvfb, used with the user's pointer (XTest from a second
// client): the Delete button's two-click confirmation and the profile picker with long names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/AppProcess.h"
#include "support/PageClick.h"
#include "support/XServer.h"
#include "support/XdndSource.h"

namespace {

using namespace apptest;

const std::string kTypedName = "Typed " + std::string(194, 't');        // 200 characters, the field's limit
const std::string kImportedName = "Imported " + std::string(991, 'i');  // 1000 characters

class ProfilesPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(server_, /*withWindowManager=*/true));
        char tmpl[] = "/tmp/plm-profiles-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        dpy_ = XOpenDisplay(server_.display.c_str());
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        app_.Terminate();
        if (dpy_) XCloseDisplay(dpy_);
        StopTestXServer(server_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }
    // Starts with the profiles named, the last of them current.
    void Start(const std::vector<std::string>& names) {
        const std::string data = home_ + "/.local/share/Pelmora";
        std::system(("mkdir -p '" + data + "'").c_str());
        std::ofstream session(data + "/session.dat");
        session << "SETTINGS:\nCURRENT:" << names.size() - 1 << "\n";
        for (const std::string& name : names) session << "PROFILE:" << name << "\n";
        session.close();
        app_ = LaunchApp(PLM_APP_EXE, home_, {});
        ASSERT_TRUE(WaitFor([&] { return app_.Has("page-ready "); }, milliseconds(30000)))
            << ReadAll(app_.control + "/output.log");
        ASSERT_TRUE(WaitFor([&] { return (window_ = FindClientWindowOfPid(dpy_, app_.pid)) != 0; }, milliseconds(10000)));
        ASSERT_TRUE(app_.QueryUntil(kListed, Joined(names), milliseconds(10000))) << app_.Query(kListed);
    }
    static std::string Joined(const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += (text.empty() ? "" : "|") + n;
        return text;
    }
    void Click(const std::string& selector) { ASSERT_TRUE(ClickPageElement(dpy_, window_, app_, selector)) << selector; }

    static constexpr const char* kListed =
        "[...document.querySelectorAll('#profile-select option')].map(o => o.textContent).join('|')";
    TestXServer server_;
    std::string home_;
    Display* dpy_ = nullptr;
    Window window_ = 0;
    AppProcess app_;
};

// Delete, Delete (a profile goes), then Delete once more: that arming lasts its own three
// seconds, whatever the first arming's timer does. The page itself notes when each click came
// and when the button's text changed, so a slow machine only moves the times.
TEST_F(ProfilesPanelTest, EachArmingOfDeleteLastsItsOwnThreeSeconds) {
    ASSERT_NO_FATAL_FAILURE(Start({"Default Tracking Profile", "One", "Two", "Three"}));
    app_.Eval("window.plmLog = []; const b = document.getElementById('btn-profile-delete');"
              "document.addEventListener('click', e => { if (e.target === b) plmLog.push(['click', performance.now(), b.textContent]); }, true);"
              "new MutationObserver(() => plmLog.push(['text', performance.now(), b.textContent]))"
              ".observe(b, {childList: true, characterData: true, subtree: true})");
    ASSERT_TRUE(app_.QueryUntil("typeof window.plmLog", "object", milliseconds(10000)));
    const std::string text = "document.getElementById('btn-profile-delete').textContent";

    // Two clicks delete the current profile; a click that came too late arms again instead. A
    // click is made again only when the page never saw it, and the next one only once the page
    // shows what the last did, so that no click confirms a second deletion.
    const std::string afterFirst = "Default Tracking Profile|One|Two";
    const std::string clicks = "plmLog.filter(e => e[0] === 'click').length";
    const std::string lastClickFound = "plmLog.filter(e => e[0] === 'click').pop()[2]";
    for (int attempt = 0; attempt < 10 && app_.Query(kListed) != afterFirst; ++attempt) {
        const int before = std::atoi(app_.Query(clicks).c_str());
        Click("#btn-profile-delete");
        if (!app_.QueryUntil(clicks, std::to_string(before + 1), milliseconds(5000))) continue;
        if (app_.Query(lastClickFound) == "Sure?") app_.QueryUntil(kListed, afterFirst, milliseconds(10000));
        else app_.QueryUntil(text, "Sure?", milliseconds(10000));
    }
    ASSERT_EQ(app_.Query(kListed), afterFirst);
    ASSERT_TRUE(app_.QueryUntil(text, "Delete", milliseconds(10000)));
    Click("#btn-profile-delete");
    ASSERT_TRUE(app_.QueryUntil(text, "Sure?", milliseconds(10000)));
    // The last arming's click, and the first change of the text after it.
    const std::string times =
        "(() => { const arm = plmLog.filter(e => e[0] === 'click' && e[2] === 'Delete').pop();"
        "const armed = plmLog.filter(e => e[0] === 'click' && e[2] === 'Sure?').pop();"
        "const off = plmLog.find(e => e[0] === 'text' && e[1] > arm[1] && e[2] === 'Delete');"
        "return off ? [Math.round(off[1] - arm[1]), Math.round(arm[1] - armed[1])].join(' ') : ''; })()";
    std::string answer;
    ASSERT_TRUE(WaitFor([&] { return !(answer = app_.Query(times)).empty(); }, milliseconds(30000)))
        << "the button never disarmed; the page's log: " << app_.Query("JSON.stringify(plmLog)");
    int armedFor = 0, sinceConfirm = 0;
    ASSERT_EQ(std::sscanf(answer.c_str(), "%d %d", &armedFor, &sinceConfirm), 2) << answer;
    EXPECT_GT(sinceConfirm, 0);
    EXPECT_GE(armedFor, 2950) << "an earlier arming's timer disarmed the button " << armedFor
                              << " ms after it was armed; the page's log: " << app_.Query("JSON.stringify(plmLog)");
    EXPECT_EQ(app_.Query(kListed), afterFirst) << "an arming alone deletes nothing";
}

// However long the names, the picker keeps the panel's width with Delete and Clear beside it,
// and shows the whole current name as its tooltip.
TEST_F(ProfilesPanelTest, LongProfileNamesKeepThePickerInsideThePanel) {
    const std::vector<std::string> names = {"Default Tracking Profile", "Short", kTypedName, kImportedName};
    ASSERT_NO_FATAL_FAILURE(Start(names));
    const std::string layout =
        "(() => { const r = id => document.getElementById(id).getBoundingClientRect();"
        "const s = r('profile-select'), d = r('btn-profile-delete'), c = r('btn-profile-clear'), p = r('panel-profile');"
        "return [s.left >= p.left, s.right <= d.left, c.right <= p.right, Math.abs(s.top - d.top) < s.height,"
        "document.documentElement.scrollWidth <= document.documentElement.clientWidth].join(' '); })()";
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].substr(0, 10));
        app_.Eval("(p => { p.value = '" + std::to_string(i) +
                  "'; p.dispatchEvent(new Event('change')); })(document.getElementById('profile-select'))");
        ASSERT_TRUE(app_.QueryUntil("getProfiles().then(p => p.current)", std::to_string(i), milliseconds(10000)));
        EXPECT_TRUE(app_.QueryUntil("document.getElementById('profile-select').title", names[i], milliseconds(10000)))
            << app_.Query("document.getElementById('profile-select').title").substr(0, 40);
        EXPECT_EQ(app_.Query(layout), "true true true true true");
    }
}

}  // namespace
