// The main page's number fields as a user types into them (XTest keys from a second client): once
// an edit ends, a field shows the value the engine holds, or is marked invalid with the range it
// takes while the engine keeps its value from before the edit; an invalid field holds back no
// other field; every field shows its largest value.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/AppProcess.h"
#include "support/PageClick.h"
#include "support/TestWindows.h"
#include "support/XServer.h"
#include "support/XdndSource.h"

namespace {

using namespace apptest;

class PageNumberFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (locale_) {
            const locale_t installed = newlocale(LC_ALL_MASK, locale_, nullptr);
            if (!installed) GTEST_SKIP() << locale_ << " is not installed";
            freelocale(installed);
        }
        ASSERT_TRUE(StartTestXServer(server_, /*withWindowManager=*/true));
        char tmpl[] = "/tmp/plm-numbers-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        dpy_ = XOpenDisplay(server_.display.c_str());
        ASSERT_NE(dpy_, nullptr);
        const std::string data = home_ + "/.local/share/Pelmora";
        std::system(("mkdir -p '" + data + "'").c_str());
        // Three key events at 0, 0.5 and 1 s, for the event time fields.
        std::ofstream(data + "/session.dat") << "SETTINGS:\nCURRENT:0\nPROFILE:Default Tracking Profile\n"
                                                "3,0,0,0,0,65,1,0\n3,0.5,0,0,0,65,0,0\n3,1,0,0,0,66,1,0\n";
        // The app takes its locale from the environment it starts with.
        const char* const before = std::getenv("LC_ALL");
        const std::string saved = before ? before : "";
        if (locale_) setenv("LC_ALL", locale_, 1);
        app_ = LaunchApp(PLM_APP_EXE, home_, {});
        if (locale_ && before) setenv("LC_ALL", saved.c_str(), 1);
        if (locale_ && !before) unsetenv("LC_ALL");
        ASSERT_TRUE(WaitFor([&] { return app_.Has("page-ready "); }, milliseconds(30000)))
            << ReadAll(app_.control + "/output.log");
        ASSERT_TRUE(WaitFor([&] { return (window_ = MainWindow()) != 0; }, milliseconds(10000)));
        ASSERT_TRUE(WaitFor([&] { return app_.Query("document.querySelectorAll('#events input').length") == "3"; },
                            milliseconds(10000)));
        // The page counts the key releases it has taken (see KeysTaken).
        ASSERT_EQ(Query("(() => { window.plmKeysUp = 0; window.addEventListener('keyup', () => window.plmKeysUp++, true);"
                        " return 'counting'; })()"),
                  "counting");
    }
    void TearDown() override {
        app_.Terminate();
        elsewhere_.Destroy();
        if (dpy_) XCloseDisplay(dpy_);
        StopTestXServer(server_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }

    Window MainWindow() {
        Window found = 0;
        for (Window w : ClientWindowsOfPid(dpy_, app_.pid)) {
            char* name = nullptr;
            if (!found && XFetchName(dpy_, w, &name) && name && std::string(name) == "Pelmora (Amber Version 1.0.1)")
                found = w;
            if (name) XFree(name);
        }
        return found;
    }

    std::string Query(const std::string& expr) { return app_.Query(expr); }
    // The element that selector finds, as a script expression.
    static std::string Element(const std::string& selector) { return "document.querySelector('" + selector + "')"; }

    void Key(KeySym sym, bool withControl = false) {
        xtest::TapKey(dpy_, sym, withControl);
        keysUp_ += withControl ? 2 : 1;
        std::this_thread::sleep_for(milliseconds(60));
    }
    // Waits until the page has taken every key typed so far. The page may take a click, a change
    // of focus or a script ahead of keys typed before them; what a field shows while its keys are
    // still coming is no answer.
    void KeysTaken() {
        EXPECT_TRUE(WaitFor([&] { return Query("window.plmKeysUp") == std::to_string(keysUp_); }, milliseconds(20000)))
            << Query("window.plmKeysUp") << " of " << keysUp_ << " keys taken";
    }
    void Click(const std::string& selector) {
        KeysTaken();
        ASSERT_TRUE(apptest::ClickPageElement(dpy_, window_, app_, selector)) << selector;
        std::this_thread::sleep_for(milliseconds(100));
    }
    // Clicks into the field, selects its text and types text over it (an empty text deletes it).
    // A click that found the page moving under it (a tip shown or hidden by the send of the edit
    // it ended) is made again, as a user would.
    void TypeInto(const std::string& selector, const std::string& text) {
        bool focused = false;
        for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
            Click(selector);
            focused = WaitFor([&] { return Query("document.activeElement === " + Element(selector)) == "true"; },
                              milliseconds(3000));
        }
        ASSERT_TRUE(focused) << selector << " did not take the focus";
        Key(XK_a, /*withControl=*/true);
        if (text.empty()) Key(XK_BackSpace);
        for (char c : text) {
            const std::string name = c == '-' ? "minus" : c == '.' ? "period" : c == ',' ? "comma" : std::string(1, c);
            Key(XStringToKeysym(name.c_str()));
        }
    }
    // The user clicks a window of another program, which takes the keyboard focus from the page.
    void FocusElsewhere() {
        KeysTaken();
        if (!elsewhere_.window) {
            elsewhere_.Create(dpy_, 1000, 800, 200, 150);
            XSetWindowAttributes attrs{};
            attrs.override_redirect = False;
            XUnmapWindow(dpy_, elsewhere_.window);
            XChangeWindowAttributes(dpy_, elsewhere_.window, CWOverrideRedirect, &attrs);
            XMapRaised(dpy_, elsewhere_.window);
            XSync(dpy_, False);
        }
        XTestFakeMotionEvent(dpy_, -1, 1100, 875, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XSync(dpy_, False);
        ASSERT_TRUE(WaitFor([&] { return Query("document.hasFocus()") == "false"; }, milliseconds(20000)))
            << "the page kept the keyboard focus";
    }
    // What the field shows: its value, "invalid" or "ok", and the message tied to it.
    std::string Shown(const std::string& selector) {
        return Query("(e => [e.value, e.getAttribute('aria-invalid') === 'true' ? 'invalid' : 'ok', "
                     "((e.getAttribute('aria-describedby') && document.getElementById(e.getAttribute('aria-describedby'))) "
                     "|| {}).textContent || ''].join('|'))(" +
                     Element(selector) + ")");
    }
    // The engine's value of key in the settings JSON, as written there.
    std::string Stored(const std::string& key) {
        const std::string settings = Query("getSettings()");
        const size_t at = settings.find("\"" + key + "\":");
        if (at == std::string::npos) return "missing in " + settings;
        const size_t from = at + key.size() + 3;
        return settings.substr(from, settings.find_first_of(",}", from) - from);
    }

    const char* locale_ = nullptr;  // LC_ALL for the app, when set
    int keysUp_ = 0;                // key releases typed into the page
    TestXServer server_;
    std::string home_;
    Display* dpy_ = nullptr;
    Window window_ = 0;
    AppProcess app_;
    xtest::PressTarget elsewhere_;
};

// How the user ends an edit.
enum class End { kTab, kEnter, kOtherWindow };

struct Case {
    const char* field;   // selector of the field
    const char* typed;   // what the user types over its text, one key at a time
    End end;
    bool valid;          // the field takes it
    const char* shown;   // the field's text once the edit has ended
    const char* key;     // the engine's setting in the settings JSON
    const char* stored;  // what the engine holds once the edit has ended
    const char* range;   // part of the message an invalid field shows
};

// An invalid text leaves the engine at its value from before the edit, however much of the text
// would have been valid on its own (the "1" of "1e3"). A number field holds no text that is not
// a number: letters read as "".
const Case kCases[] = {
    {"#ac-ms", "250", End::kTab, true, "250", "sms", "250", ""},
    {"#ac-ms", "abc", End::kTab, false, "", "sms", "250", "0 to 2147483647"},
    {"#ac-ms", "", End::kEnter, false, "", "sms", "250", "0 to 2147483647"},
    {"#ac-ms", "-5", End::kTab, false, "-5", "sms", "250", "0 to 2147483647"},
    {"#ac-ms", "1e3", End::kTab, false, "1e3", "sms", "250", "whole number"},
    {"#ac-ms", "1.5", End::kEnter, false, "1.5", "sms", "250", "whole number"},
    {"#ac-ms", "99999999999", End::kOtherWindow, false, "99999999999", "sms", "250", "0 to 2147483647"},
    {"#ac-ms", "0", End::kOtherWindow, true, "0", "sms", "0", ""},
    {"#ac-ms", "007", End::kEnter, true, "7", "sms", "7", ""},
    {"#ac-h", "abc", End::kTab, false, "", "sh", "0", "0 to 2147483647"},
    {"#ac-s", "2.5", End::kTab, false, "2.5", "ss", "0", "whole number"},
    {"#ac-rpt-times", "7", End::kTab, true, "7", "rptTimes", "7", ""},
    {"#ac-rpt-times", "-3", End::kTab, false, "-3", "rptTimes", "7", "0 to 2147483647"},
    {"#ac-rpt-times", "2.7", End::kOtherWindow, false, "2.7", "rptTimes", "7", "whole number"},
    {"#ac-rpt-times", "0", End::kEnter, true, "0", "rptTimes", "0", ""},
    {"#ks-ms", "abc", End::kTab, false, "", "ksms", "5", "0 to 2147483647"},
    {"#ks-ms", "1e3", End::kEnter, false, "1e3", "ksms", "5", "whole number"},
    {"#ks-rpt-times", "-3", End::kTab, false, "-3", "ksRptTimes", "10", "0 to 2147483647"},
    {"#tr-loop-ms", "-100", End::kTab, false, "-100", "tloopMs", "500", "0 to 2147483647"},
    {"#tr-loop-ms", "abc", End::kTab, false, "", "tloopMs", "500", "0 to 2147483647"},
    {"#tr-loop-ms", "99999999999", End::kEnter, false, "99999999999", "tloopMs", "500", "0 to 2147483647"},
    {"#tr-loop-ms", "999999999", End::kOtherWindow, true, "999999999", "tloopMs", "999999999", ""},
    {"#tr-speed", "0", End::kTab, false, "0", "tspd", "1", "above 0"},
    {"#tr-speed", "-1", End::kTab, false, "-1", "tspd", "1", "above 0"},
    {"#tr-speed", "2.5", End::kTab, true, "2.5", "tspd", "2.5", ""},
    {"#tr-speed", "abc", End::kTab, false, "", "tspd", "2.5", "above 0"},
    {"#tr-speed", "1.50", End::kEnter, true, "1.5", "tspd", "1.5", ""},
};

TEST_F(PageNumberFieldsTest, AnEndedEditLeavesTheEngineAtWhatTheFieldShowsOrItsValueBefore) {
    // The repeat counts are typed into only while the tools stop after a number of times.
    Query("(() => { for (const id of ['ac-rpt-mode', 'ks-rpt-mode']) { const s = document.getElementById(id); "
          "s.value = '0'; s.dispatchEvent(new Event('change')); } })()");
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.field) + " typed \"" + c.typed + "\"");
        TypeInto(c.field, c.typed);
        if (c.end == End::kTab) Key(XK_Tab);
        if (c.end == End::kEnter) Key(XK_Return);
        if (c.end == End::kOtherWindow) {
            ASSERT_NO_FATAL_FAILURE(FocusElsewhere());
        }
        KeysTaken();
        const std::string shown = std::string(c.shown) + (c.valid ? "|ok|" : "|invalid|");
        EXPECT_TRUE(WaitFor([&] { return Shown(c.field).rfind(shown, 0) == 0; }, milliseconds(20000))) << Shown(c.field);
        if (!c.valid) {
            EXPECT_NE(Shown(c.field).find(c.range), std::string::npos) << Shown(c.field);
        }
        EXPECT_TRUE(WaitFor([&] { return Stored(c.key) == c.stored; }, milliseconds(20000))) << Stored(c.key);
    }
}

// Under a decimal-comma locale the page reads a comma as the decimal point.
class GermanPageNumberFieldsTest : public PageNumberFieldsTest {
protected:
    GermanPageNumberFieldsTest() { locale_ = "de_DE.UTF-8"; }
};

TEST_F(GermanPageNumberFieldsTest, TheSpeedTakesADecimalComma) {
    TypeInto("#tr-speed", "2,75");
    Key(XK_Tab);
    KeysTaken();
    EXPECT_TRUE(WaitFor([&] { return Shown("#tr-speed") == "2.75|ok|"; }, milliseconds(20000))) << Shown("#tr-speed");
    EXPECT_TRUE(WaitFor([&] { return Stored("tspd") == "2.75"; }, milliseconds(20000))) << Stored("tspd");
}

TEST_F(PageNumberFieldsTest, AnInvalidFieldHoldsBackNoOtherFieldOfTheSameSend) {
    TypeInto("#tr-speed", "0");
    KeysTaken();
    ASSERT_TRUE(WaitFor([&] { return Shown("#tr-speed").find("|invalid|") != std::string::npos; }, milliseconds(20000)))
        << Shown("#tr-speed");
    Click("#tr-loop");
    TypeInto("#tr-loop-ms", "750");
    Key(XK_Tab);
    KeysTaken();
    EXPECT_TRUE(WaitFor([&] { return Stored("tloopMs") == "750"; }, milliseconds(20000))) << Stored("tloopMs");
    EXPECT_EQ(Stored("tloop"), "true") << "the loop box ticked after the invalid speed";
    EXPECT_EQ(Stored("tspd"), "1");
    EXPECT_NE(Shown("#tr-speed").find("|invalid|"), std::string::npos) << Shown("#tr-speed");

    // The auto-clicker's milliseconds invalid: seconds typed after it still reach the engine.
    TypeInto("#ac-ms", "abc");
    TypeInto("#ac-s", "3");
    Key(XK_Tab);
    KeysTaken();
    EXPECT_TRUE(WaitFor([&] { return Stored("ss") == "3"; }, milliseconds(20000))) << Stored("ss");
    EXPECT_EQ(Stored("sms"), "5");
}

TEST_F(PageNumberFieldsTest, AnEventTimeOutsideItsRangeIsMarkedAndNotSent) {
    const std::string first = "#events tr:nth-child(2) input";
    TypeInto(first, "-2");
    Key(XK_Tab);
    KeysTaken();
    EXPECT_TRUE(WaitFor([&] { return Shown(first).rfind("-2|invalid|", 0) == 0; }, milliseconds(20000))) << Shown(first);
    EXPECT_NE(Shown(first).find("0 to 1000000"), std::string::npos) << Shown(first);
    EXPECT_NE(Query("getMacroEvents()").find("\"id\":1,\"time\":0.5,"), std::string::npos);

    TypeInto(first, "0.75");
    Key(XK_Tab);
    KeysTaken();
    EXPECT_TRUE(WaitFor([&] { return Query("getMacroEvents()").find("\"id\":1,\"time\":0.75,") != std::string::npos; },
                        milliseconds(20000)));
    EXPECT_TRUE(WaitFor([&] { return Shown(first) == "0.75|ok|"; }, milliseconds(20000))) << Shown(first);
}

TEST_F(PageNumberFieldsTest, EveryNumberFieldShowsItsLargestValueWhole) {
    // Each field with the longest text it takes; the ids of those that cut it.
    const std::string cut = Query(
        "(() => { const ctx = document.createElement('canvas').getContext('2d'); const out = [];"
        " const longest = { 'ac-h': '2147483647', 'ac-m': '2147483647', 'ac-s': '2147483647', 'ac-ms': '2147483647',"
        " 'ac-rpt-times': '2147483647', 'ks-h': '2147483647', 'ks-m': '2147483647', 'ks-s': '2147483647',"
        " 'ks-ms': '2147483647', 'ks-rpt-times': '2147483647', 'tr-loop-ms': '2147483647', 'tr-speed': '3.40282e+38' };"
        " const fields = Object.keys(longest).map(id => [document.getElementById(id), longest[id]]);"
        " fields.push([document.querySelector('#events input'), '999999.999999']);"
        " for (const [e, text] of fields) { const cs = getComputedStyle(e); ctx.font = cs.font;"
        "  const room = e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);"
        "  if (!(room > 0) || ctx.measureText(text).width > room) out.push((e.id || 'event time') + ' ' + Math.round(room)); }"
        " return out.join(', ') || 'none'; })()");
    EXPECT_EQ(cut, "none");
}

}  // namespace
