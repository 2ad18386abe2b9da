// The timeline editor end to end under Xvfb and openbox: the real Pelmora (test bundle) opens its
// editor from the main page, the user edits and saves through the editor's page with input from
// this process's own X connection, the main page's event list follows; the editor shows the
// engine busy; it ends once the main process is killed. The main page is reached through the
// process's test control folder (PLM_TEST_CONTROL); the editor is only seen and driven through X.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <locale.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "support/AppProcess.h"
#include "support/Processes.h"
#include "support/TestWindows.h"
#include "support/XServer.h"
#include "support/XdndSource.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The page's accent colour in the default theme: the enabled Save button and the busy banner.
constexpr unsigned long kAccent = 0xe0a030;
// The page's colours in the default theme: a row's bottom line, a button's face, the track mark
// of a key event, and the mark of a field that does not take its text.
constexpr unsigned long kLine = 0x343a46, kButton = 0x272c36, kKeyMark = 0x4cbf7a, kDanger = 0xe0604a;

using apptest::ReadAll;

bool Within(milliseconds timeout, const std::function<bool()>& done) { return apptest::WaitFor(done, timeout); }

// A process has ended once it is gone or a zombie.
bool Ended(int pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

class TimelineEditorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Orphans of the killed main process come back to us, so that they can be reaped.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_TRUE(StartTestXServer(server_, /*withWindowManager=*/true));
        char tmpl[] = "/tmp/plm-timeline-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        dpy_ = XOpenDisplay(server_.display.c_str());
        ASSERT_NE(dpy_, nullptr);
        std::system(("mkdir -p '" + Data() + "'").c_str());
        std::ofstream(Data() + "/session.dat") << "SETTINGS:\nCURRENT:0\nPROFILE:Default Tracking Profile\n"
                                               << SessionEvents();
        app_ = apptest::LaunchApp(PLM_APP_EXE, home_, {});
        main_ = app_.pid;
        control_ = app_.control;
        ASSERT_TRUE(Within(milliseconds(30000), [&] { return ReadAll(control_ + "/report.log").find("page-ready") != std::string::npos; }))
            << ReadAll(control_ + "/output.log");
    }
    void TearDown() override {
        for (int pid : {main_, EditorPid()})
            if (pid > 0) kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (dpy_) XCloseDisplay(dpy_);
        StopTestXServer(server_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }

    // The default profile's events, as session lines: three key events at 0, 0.5 and 1 s.
    virtual std::string SessionEvents() const { return "3,0,0,0,0,65,1,0\n3,0.5,0,0,0,65,0,0\n3,1,0,0,0,66,1,0\n"; }
    std::string Data() const { return home_ + "/.local/share/Pelmora"; }
    int EditorPid() const { return std::atoi(ReadAll(Data() + "/timeline.pid").c_str()); }

    std::string Query(const std::string& expr) { return app_.Query(expr); }
    std::string EventTimes() { return Query("Array.from(document.querySelectorAll('#events input')).map(i => i.value).join(' ')"); }

    // The client window of pid with the given title, 0 while there is none.
    Window WindowOf(int pid, const std::string& title) {
        Window found = 0;
        for (Window w : ClientWindowsOfPid(dpy_, pid)) {
            char* name = nullptr;
            if (!found && XFetchName(dpy_, w, &name) && name && title == name) found = w;
            if (name) XFree(name);
        }
        return found;
    }
    Rect OnScreen(Window w) {
        XWindowAttributes a;
        XGetWindowAttributes(dpy_, w, &a);
        Window child;
        Rect r;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &r.x, &r.y, &child);
        r.w = a.width;
        r.h = a.height;
        return r;
    }
    // The bounding box of the accent-coloured pixels of a screen area; empty when it has none.
    Rect AccentIn(const Rect& area, int& count) {
        XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), area.x, area.y, area.w, area.h, AllPlanes, ZPixmap);
        count = 0;
        int x0 = area.w, y0 = area.h, x1 = -1, y1 = -1;
        for (int y = 0; image && y < area.h; ++y)
            for (int x = 0; x < area.w; ++x)
                if ((XGetPixel(image, x, y) & 0xffffff) == kAccent) {
                    ++count;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        if (image) XDestroyImage(image);
        if (x1 < 0) return {};
        return {area.x + x0, area.y + y0, x1 - x0 + 1, y1 - y0 + 1};
    }

    // The number of pixels of a screen area in colour.
    int Count(const Rect& area, unsigned long colour) {
        int count = 0;
        XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), area.x, area.y, area.w, area.h, AllPlanes, ZPixmap);
        for (int y = 0; image && y < area.h; ++y)
            for (int x = 0; x < area.w; ++x) count += (XGetPixel(image, x, y) & 0xffffff) == colour;
        if (image) XDestroyImage(image);
        return count;
    }
    // Waits until the editor shows the macro: the key events' marks on the track. The page asks
    // for it once it is drawn; a macro of a million events takes longer, which its tests wait for.
    void WaitForTheMacro(Window editor) {
        if (editor) Within(milliseconds(30000), [&] { return Count(OnScreen(editor), kKeyMark) > 50; });
    }

    // The user's input, from this process's own connection.
    void Click(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(milliseconds(60));
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(milliseconds(200));
    }
    void Key(KeySym sym, bool withControl = false) {
        xtest::TapKey(dpy_, sym, withControl);
        std::this_thread::sleep_for(milliseconds(80));
    }

    Window MainWindow() {
        Window mainWindow = 0;
        Within(milliseconds(10000), [&] { return (mainWindow = WindowOf(main_, "Pelmora (Amber Version 1.0.1)")) != 0; });
        EXPECT_NE(mainWindow, 0u);
        return mainWindow;
    }
    Window ActiveWindow() { return xtest::ActiveWindow(dpy_); }
    // Clicks the main page's Timeline button.
    void ClickTimelineButton() {
        const Window mainWindow = MainWindow();
        Query("document.getElementById('btn-timeline').scrollIntoView({block: 'center'})");
        const std::string box = Query("(r => [r.left + r.width / 2, r.top + r.height / 2].map(Math.round).join(' '))"
                                      "(document.getElementById('btn-timeline').getBoundingClientRect())");
        int bx = 0, by = 0;
        EXPECT_EQ(std::sscanf(box.c_str(), "%d %d", &bx, &by), 2) << box;
        const Rect main = OnScreen(mainWindow);
        Click(main.x + bx, main.y + by);
    }
    // Focuses the first event's time field: a click on the page's title, then Tab past Sort,
    // Revert and Close (Save is still disabled).
    void FocusFirstEventTime(const Rect& area) {
        Click(area.x + 30, area.y + 20);
        for (int i = 0; i < 4; ++i) Key(XK_Tab);
    }
    // Replaces the text of the focused field by keys and leaves it with Tab.
    void TypeOver(std::initializer_list<KeySym> keys) {
        Key(XK_a, true);
        for (KeySym k : keys) Key(k);
        Key(XK_Tab);
    }
    // Types 2.5 s into the first event's time field.
    void RetimeFirstEvent(const Rect& area) {
        FocusFirstEventTime(area);
        TypeOver({XK_2, XK_period, XK_5});
    }
    // Waits until the editor's Save button is enabled (lit in the accent colour); where it is.
    bool SaveEnabledWithin(milliseconds timeout, const Rect& area, Rect& save) {
        int accent = 0;
        return Within(timeout, [&] {
            save = AccentIn({area.x + area.w / 2, area.y, area.w / 2, 60}, accent);
            return accent > 100;
        });
    }
    // Clicks the editor's Save button once it is enabled.
    void ClickSaveOnceEnabled(const Rect& area) {
        Rect save;
        ASSERT_TRUE(SaveEnabledWithin(milliseconds(15000), area, save)) << "the Save button did not become enabled";
        Click(save.x + save.w / 2, save.y + save.h / 2);
    }
    // Closes a window as its title bar's close button would.
    void CloseWindow(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "_NET_CLOSE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 2;
        XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(dpy_, False);
    }
    // Opens the editor with a click on the main page's Timeline button; its window.
    Window OpenEditorFromTheMainPage() {
        ClickTimelineButton();
        Window editor = 0;
        Within(milliseconds(20000), [&] {
            return EditorPid() > 0 && (editor = WindowOf(EditorPid(), "Pelmora - Timeline Editor")) != 0 &&
                   xtest::WindowIsDrawn(dpy_, editor);
        });
        WaitForTheMacro(editor);
        return editor;
    }

    // Starts the editor as a process of its own, not the main process's child, as a pop-out
    // panel's Timeline button does; its window.
    Window OpenEditorFromAnotherProcess() {
        other_ = apptest::LaunchApp(PLM_APP_EXE, home_, {"--timeline", std::to_string(main_)}, /*withControl=*/false);
        Window editor = 0;
        Within(milliseconds(20000), [&] {
            return EditorPid() == other_.pid && (editor = WindowOf(EditorPid(), "Pelmora - Timeline Editor")) != 0 &&
                   xtest::WindowIsDrawn(dpy_, editor);
        });
        WaitForTheMacro(editor);
        return editor;
    }

    TestXServer server_;
    Display* dpy_ = nullptr;
    apptest::AppProcess other_;
    std::string home_, control_;
    apptest::AppProcess app_;
    pid_t main_ = -1;
};

TEST_F(TimelineEditorEndToEnd, AnEventRetimedAndSavedInTheEditorShowsInTheMainWindow) {
    ASSERT_TRUE(Within(milliseconds(10000), [&] { return EventTimes() == "0 0.5 1"; })) << EventTimes();
    const Window editor = OpenEditorFromTheMainPage();
    ASSERT_NE(editor, 0u) << ReadAll(control_ + "/output.log");
    const Rect area = OnScreen(editor);
    EXPECT_GE(area.w, 640);
    EXPECT_GE(area.h, 420);

    RetimeFirstEvent(area);
    ClickSaveOnceEnabled(area);
    EXPECT_TRUE(Within(milliseconds(15000), [&] { return EventTimes() == "0.5 1 2.5"; })) << EventTimes();
    EXPECT_NE(ReadAll(Data() + "/macroevents.txt").find("2.5"), std::string::npos);
}

// The editor page's web process ends (a crash in the renderer): the page loads again with the
// user's unsaved edits, which a click on Save then saves.
TEST_F(TimelineEditorEndToEnd, AKilledPageProcessLoadsTheEditorAgainWithItsUnsavedEdits) {
    ASSERT_TRUE(Within(milliseconds(10000), [&] { return EventTimes() == "0 0.5 1"; })) << EventTimes();
    const Window editor = OpenEditorFromTheMainPage();
    ASSERT_NE(editor, 0u) << ReadAll(control_ + "/output.log");
    const Rect area = OnScreen(editor);
    RetimeFirstEvent(area);
    Rect save;
    ASSERT_TRUE(SaveEnabledWithin(milliseconds(15000), area, save)) << "the Save button did not become enabled";
    const std::string edited = xtest::ScreenPixels(dpy_, area.x, area.y, area.w, area.h);

    ASSERT_FALSE(apptest::KillWebProcessesUnder(EditorPid()).empty()) << "the editor has no page process";
    // The page loaded again tells the user that it kept the edits.
    EXPECT_TRUE(Within(milliseconds(20000), [&] { return xtest::ScreenPixels(dpy_, area.x, area.y, area.w, area.h) != edited; }))
        << "the editor kept its last frame";
    ClickSaveOnceEnabled(area);
    EXPECT_TRUE(Within(milliseconds(15000), [&] { return EventTimes() == "0.5 1 2.5"; })) << EventTimes();
}

// The busy state reaches the editor whoever started it: the main window, or another process of
// the same data folder (a pop-out panel), of which the main process hears nothing directly.
class TimelineEditorBusy : public TimelineEditorEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(TimelineEditorBusy, TheEditorShowsTheKeySpammerBusy) {
    const Window editor = GetParam() ? OpenEditorFromTheMainPage() : OpenEditorFromAnotherProcess();
    ASSERT_NE(editor, 0u) << ReadAll(control_ + "/output.log");
    const Rect area = OnScreen(editor);
    int accent = 0;
    AccentIn(area, accent);
    EXPECT_LT(accent, area.w * 5) << "no busy banner while idle";
    // One press an hour, until stopped: the first one lands on the editor's page body.
    Query("updateKeySpam('1,0,0,0,1,0')");
    Query("document.getElementById('btn-ks-start').click()");
    // The page has the state within milliseconds, but the editor's web view can take seconds to
    // put the change on screen while the machine is loaded: the waits are for the pixels.
    EXPECT_TRUE(Within(milliseconds(30000), [&] {
        AccentIn(area, accent);
        return accent > area.w * 10;
    })) << "the busy banner never showed";
    Query("document.getElementById('btn-ks-stop').click()");
    EXPECT_TRUE(Within(milliseconds(30000), [&] {
        AccentIn(area, accent);
        return accent < area.w * 5;
    })) << "the busy banner stayed";
}

INSTANTIATE_TEST_SUITE_P(OpenedFrom, TimelineEditorBusy, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TheMainWindow" : "AnotherProcess";
                         });

TEST_F(TimelineEditorEndToEnd, OpeningItAgainBringsTheRunningEditorForward) {
    const Window editor = OpenEditorFromTheMainPage();
    ASSERT_NE(editor, 0u) << ReadAll(control_ + "/output.log");
    const int pid = EditorPid();
    // The user goes back to the main window (as from a task bar: the editor may cover it).
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = MainWindow();
    e.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, False);
    ASSERT_TRUE(Within(milliseconds(20000), [&] { return ActiveWindow() == MainWindow(); }));
    // The page counts the answers of its open calls: once the click's has come, the main process
    // has done all it does for it.
    Query("(open => { window.plmOpened = 0; window.openTimelineEditor = (...a) => "
          "Promise.resolve(open(...a)).finally(() => window.plmOpened++); })(window.openTimelineEditor)");
    ClickTimelineButton();
    EXPECT_TRUE(Within(milliseconds(20000), [&] { return ActiveWindow() == editor; })) << "the editor was not activated";
    EXPECT_TRUE(app_.QueryUntil("window.plmOpened", "1", milliseconds(20000))) << "the open call never answered";
    EXPECT_EQ(EditorPid(), pid) << "no second editor replaced the first";
    EXPECT_FALSE(Ended(pid));
}

TEST_F(TimelineEditorEndToEnd, ClosingKeepsUnsavedEditsAndStoresTheSizeOtherwise) {
    Window editor = OpenEditorFromTheMainPage();
    ASSERT_NE(editor, 0u) << ReadAll(control_ + "/output.log");
    int pid = EditorPid();
    const Rect first = OnScreen(editor);
    CloseWindow(editor);
    EXPECT_TRUE(Within(milliseconds(20000), [&] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return Ended(pid);
    })) << "an editor without edits closes";
    EXPECT_EQ(ReadAll(Data() + "/timeline-window.txt"), std::to_string(first.w) + " " + std::to_string(first.h));

    editor = OpenEditorFromTheMainPage();
    ASSERT_NE(editor, 0u);
    pid = EditorPid();
    const Rect again = OnScreen(editor);
    EXPECT_EQ(again.w, first.w);
    EXPECT_EQ(again.h, first.h);
    RetimeFirstEvent(again);
    // The typed time reaches the page through the web process: close once the edit is in (the
    // Save button lit), or the page may answer the close before it knows of any edit.
    Rect save;
    ASSERT_TRUE(SaveEnabledWithin(milliseconds(15000), again, save)) << "the Save button did not become enabled";
    CloseWindow(editor);
    // The question: the page under a shade (the Save button dimmed), the dialog's default button
    // lit in the middle of the window.
    EXPECT_TRUE(Within(milliseconds(20000), [&] {
        int lit = 0, dialog = 0;
        AccentIn({again.x + again.w / 2, again.y, again.w / 2, 60}, lit);
        AccentIn({again.x, again.y + again.h / 4, again.w, again.h / 2}, dialog);
        return lit < 10 && dialog > 100;
    })) << "the page did not ask";
    EXPECT_FALSE(Ended(pid)) << "unsaved edits: the page asks before the window closes";
    EXPECT_EQ(WindowOf(pid, "Pelmora - Timeline Editor"), editor);
}

TEST_F(TimelineEditorEndToEnd, TheEditorEndsWithAKilledOrTerminatedMainProcess) {
    for (int signal : {SIGKILL, SIGTERM}) {
        if (signal == SIGTERM) {
            TearDown();
            SetUp();
        }
        ASSERT_NE(OpenEditorFromTheMainPage(), 0u) << ReadAll(control_ + "/output.log");
        const int editor = EditorPid();
        ASSERT_GT(editor, 0);
        kill(main_, signal);
        waitpid(main_, nullptr, 0);
        main_ = -1;
        EXPECT_TRUE(Within(milliseconds(30000), [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return Ended(editor);
        })) << "the editor outlived the main process (signal " << signal << ")";
        EXPECT_EQ(access((Data() + "/timeline.pid").c_str(), F_OK), -1) << "the editor cleans up after itself";
    }
}

// A macro far longer than a screen of rows: 5,000 key events, 10 ms apart.
class TimelineEditorLongMacro : public TimelineEditorEndToEnd {
protected:
    std::string SessionEvents() const override {
        std::string lines;
        for (int i = 0; i < 5000; ++i)
            lines += "3," + std::to_string(i / 100) + "." + (i % 100 < 10 ? "0" : "") + std::to_string(i % 100) +
                     ",0,0,0," + std::to_string(65 + i % 26) + "," + std::to_string(i % 2) + ",0\n";
        return lines;
    }
};

TEST_F(TimelineEditorLongMacro, TheLastEventsAreReachedEditedAndSavedFromTheKeyboard) {
    const Window editor = OpenEditorFromTheMainPage();
    ASSERT_NE(editor, 0u) << ReadAll(control_ + "/output.log");
    const Rect area = OnScreen(editor);
    FocusFirstEventTime(area);
    // Ctrl+End: the 5,000th event's time, retimed to 60 s; Tab went on to its delete button,
    // Up to the 4,999th's, and Space deletes that one.
    Key(XK_End, true);
    TypeOver({XK_6, XK_0});
    Key(XK_Up);
    // A click may reach the page ahead of keys typed before it: Save is clicked once the title
    // counts the deleted event, which Space, the last key, did.
    const Rect title{area.x, area.y, area.w / 2, 36};
    const std::string counted = xtest::ScreenPixels(dpy_, title.x, title.y, title.w, title.h);
    Key(XK_space);
    ASSERT_TRUE(Within(milliseconds(30000), [&] { return xtest::ScreenPixels(dpy_, title.x, title.y, title.w, title.h) != counted; }))
        << "the page never took the Space key";
    ClickSaveOnceEnabled(area);
    const std::string list = Data() + "/macroevents.txt";
    EXPECT_TRUE(Within(milliseconds(20000), [&] { return ReadAll(list).find("\"id\":4998,\"time\":60.000000") != std::string::npos; }))
        << "the last event, retimed, is the 4,999th now";
    const std::string saved = ReadAll(list);
    EXPECT_NE(saved.find("\"id\":4997,\"time\":49.970000"), std::string::npos) << "the event before the deleted one stays";
    EXPECT_EQ(saved.find("\"time\":49.980000"), std::string::npos) << "the 4,999th event is deleted";
    EXPECT_EQ(saved.find("\"id\":4999,"), std::string::npos);
    EXPECT_NE(saved.find("\"id\":0,\"time\":0.000000"), std::string::npos) << "the first event is untouched";
}

// The editor's list as drawn: where the rows begin, an x inside every time field and inside
// every delete button, and the y of each line drawn across the event column from the first row
// down (the rows' bottom lines; the last row's is followed at once by the list's border).
struct ListView {
    int rowsTop = -1, timeX = 0, delX = 0;
    std::vector<int> lines;
    bool operator==(const ListView& o) const { return rowsTop == o.rowsTop && lines == o.lines; }
    // The y of the middle of row k, counted from the first row drawn.
    int RowY(int k) const { return rowsTop + k * 26 + 13; }
    // The y of the middle of the last row, which ends where the list does.
    int LastRowY() const { return lines.size() < 2 ? -1 : lines[lines.size() - 2] - 12; }
    // How much of the first row shows.
    int FirstRowShown() const { return lines.empty() ? 0 : lines[0] - rowsTop + 1; }
};

// The editor on a macro of 1,000,000 key events, 10 ms apart: event i (from 0) at i/100 s. The
// list scrolls through the scaled scroll bar; rows are found on the screen, edits are checked
// in the list the main process saves.
class TimelineEditorMillion : public TimelineEditorEndToEnd {
protected:
    static constexpr int kEvents = 1000000;
    std::string SessionEvents() const override {
        std::string lines;
        lines.reserve(kEvents * 24);
        char line[64];
        for (int i = 0; i < kEvents; ++i) {
            std::snprintf(line, sizeof line, "3,%d.%02d,0,0,0,%d,%d,0\n", i / 100, i % 100, 65 + i % 26, i % 2);
            lines += line;
        }
        return lines;
    }
    virtual int Events() const { return kEvents; }
    virtual double Original(int i) const { return i / 100.0; }

    // Opens the editor and waits until it shows the macro (the key events' marks on the track).
    Rect OpenLoaded() {
        const Window editor = OpenEditorFromTheMainPage();
        EXPECT_NE(editor, 0u) << ReadAll(control_ + "/output.log");
        editor_ = editor;
        const Rect area = editor ? OnScreen(editor) : Rect{};
        EXPECT_TRUE(Within(milliseconds(120000), [&] { return editor && Count(area, kKeyMark) > 50; }))
            << "the editor never showed the macro";
        view_ = Settled(area);
        EXPECT_GE(view_.rowsTop, 0);
        EXPECT_GT(view_.delX, 0);
        return area;
    }
    ListView ViewOf(const Rect& area) {
        ListView v;
        XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), area.x, area.y, area.w, area.h, AllPlanes, ZPixmap);
        if (!image) return v;
        auto at = [&](int x, int y) { return XGetPixel(image, x, y) & 0xffffff; };
        // The list's head, a button-coloured band inside the list's left border, ends 26 px
        // below its first line; the rows start under it.
        for (int y = 0; y < area.h && v.rowsTop < 0; ++y)
            if (at(14, y) == kButton) v.rowsTop = y + 26;
        if (v.rowsTop >= 0) {
            for (int y = v.rowsTop; y < area.h; ++y)
                if (at(area.w * 3 / 4, y) == kLine) v.lines.push_back(y);
            // The delete buttons are the first button faces right of the event texts.
            for (int x = area.w / 2; x < area.w && !v.delX; ++x)
                if (at(x, v.RowY(0)) == kButton) v.delX = x + 8;
        }
        XDestroyImage(image);
        v.timeX = 130;
        return v;
    }
    // The pixels of a screen area, to see that it changed.
    std::string Pixels(const Rect& r) {
        std::string out;
        XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
        for (int y = 0; image && y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) out += std::to_string(XGetPixel(image, x, y)) + ",";
        if (image) XDestroyImage(image);
        return out;
    }
    // Waits until r shows something other than before and has then stopped changing: the page
    // has taken the keys typed so far. A click sent while the page is busy may reach it ahead of
    // keys typed before it, which a user, who waits to see them, never meets.
    void ShownOtherThan(const Rect& r, const std::string& before) {
        std::string last = before;
        EXPECT_TRUE(Within(milliseconds(20000), [&] {
            std::this_thread::sleep_for(milliseconds(200));
            const std::string now = Pixels(r);
            const bool settled = now != before && now == last;
            last = now;
            return settled;
        })) << "the page never showed the keys typed";
    }
    // The list once it has stopped changing (three looks 300 ms apart agree); screen coordinates.
    ListView Settled(const Rect& area) {
        ListView last = ViewOf(area), now;
        int same = 0;
        Within(milliseconds(20000), [&] {
            std::this_thread::sleep_for(milliseconds(300));
            now = ViewOf(area);
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 2;
        });
        return ToScreen(last, area);
    }
    static ListView ToScreen(ListView v, const Rect& area) {
        if (v.rowsTop >= 0) v.rowsTop += area.y;
        for (int& y : v.lines) y += area.y;
        v.timeX += area.x;
        if (v.delX) v.delX += area.x;
        return v;
    }
    // Types keys into the focused field, the text selected first.
    void Type(const std::string& text) {
        Key(XK_a, true);
        for (char c : text) Key(c == '.' ? XK_period : c == ',' ? XK_comma : c == '-' ? XK_minus : XStringToKeysym(std::string(1, c).c_str()));
    }
    // The times of the list the main process holds ("macroevents.txt"), once a save changed it.
    // Only a whole list, read the same twice, counts: the main process may write it again.
    std::vector<double> SavedTimes() {
        std::vector<double> times;
        std::string last;
        EXPECT_TRUE(Within(milliseconds(120000), [&] {
            const std::string list = ReadAll(Data() + "/macroevents.txt");
            const bool whole = !list.empty() && list.back() == ']' && list == last;
            last = list;
            if (!whole) return false;
            times.clear();
            for (size_t at = list.find("\"time\":"); at != std::string::npos; at = list.find("\"time\":", at + 7))
                times.push_back(std::strtod(list.c_str() + at + 7, nullptr));
            if (times.empty()) return false;
            if (times.size() != static_cast<size_t>(Events())) return true;
            for (int i = 0; i < Events(); ++i)
                if (std::abs(times[i] - Original(i)) > 1e-7) return true;
            return false;
        })) << "no save reached the main process";
        return times;
    }
    static std::string Head(const std::vector<double>& times, size_t n) {
        std::string out;
        for (size_t i = 0; i < n && i < times.size(); ++i) out += (i ? " " : "") + std::to_string(times[i]);
        return out;
    }

    Window editor_ = 0;
    ListView view_;
};

TEST_F(TimelineEditorMillion, ADeleteClickWhileATimeIsTypedDeletesTheEventClickedOn) {
    const Rect area = OpenLoaded();
    ASSERT_GE(view_.rowsTop, 0);
    // The first event's time typed as 0.035, not entered; then a click on the third row's x.
    Click(view_.timeX, view_.RowY(0));
    const Rect field{view_.timeX - 40, view_.RowY(0) - 6, 80, 12};
    const std::string untyped = Pixels(field);
    Type("0.035");
    ShownOtherThan(field, untyped);
    Click(view_.delX, view_.RowY(2));
    ClickSaveOnceEnabled(area);
    const std::vector<double> times = SavedTimes();
    ASSERT_EQ(times.size(), static_cast<size_t>(kEvents - 1)) << Head(times, 6);
    EXPECT_EQ(Head(times, 5), "0.010000 0.030000 0.035000 0.040000 0.050000") << "the event at 0.02 s is the one deleted";
}

TEST_F(TimelineEditorMillion, AFieldTypedIntoInAPartlyShownRowKeepsItsEventAndText) {
    const Rect area = OpenLoaded();
    ASSERT_GE(view_.rowsTop, 0);
    Click(view_.timeX, view_.RowY(0));
    Key(XK_End, true);
    // The last page: its first row shows in part, unless the list's height is a whole number of
    // rows; then the window is made half a row taller and the last page shown again.
    ListView v = Settled(area);
    if (v.FirstRowShown() < 5 || v.FirstRowShown() > 21) {
        XResizeWindow(dpy_, editor_, area.w, area.h + 13);
        XSync(dpy_, False);
        ASSERT_TRUE(Within(milliseconds(10000), [&] { return OnScreen(editor_).h == area.h + 13; }));
        Key(XK_End, true);
        v = Settled(OnScreen(editor_));
    }
    ASSERT_GE(v.FirstRowShown(), 5) << "the rows start at " << v.rowsTop;
    ASSERT_LE(v.FirstRowShown(), 21);
    ASSERT_GE(v.lines.size(), 4u);
    // Every row drawn has its bottom line; the list's border follows the last.
    const int typedInto = kEvents - static_cast<int>(v.lines.size() - 1);
    Click(v.timeX, v.rowsTop + v.FirstRowShown() / 2);
    Type("1234.5");
    Key(XK_Return);
    ClickSaveOnceEnabled(OnScreen(editor_));
    const std::vector<double> times = SavedTimes();
    ASSERT_EQ(times.size(), static_cast<size_t>(kEvents));
    std::vector<double> want;
    for (int i = 0; i < kEvents; ++i)
        if (i != typedInto) want.push_back(Original(i));
    want.insert(want.begin() + 123451, 1234.5);
    int wrong = 0, firstWrong = -1;
    for (int i = 0; i < kEvents; ++i)
        if (std::abs(times[i] - want[i]) > 1e-7 && wrong++ == 0) firstWrong = i;
    EXPECT_EQ(wrong, 0) << "event " << typedInto + 1 << " retimed to 1234.5 s; first difference at " << firstWrong
                        << ": " << (firstWrong >= 0 ? times[firstWrong] : 0.0);
}

TEST_F(TimelineEditorMillion, DeletingTheLastRowsLeavesTheLastFullPageShown) {
    const Rect area = OpenLoaded();
    ASSERT_GE(view_.rowsTop, 0);
    Click(view_.timeX, view_.RowY(0));
    Key(XK_End, true);
    const ListView last = Settled(area);
    ASSERT_GT(last.LastRowY(), last.rowsTop);
    // Three clicks on the last row's delete button, each once the row shows another event.
    for (int k = 0; k < 3; ++k) {
        const Rect number{area.x + 12, last.LastRowY() - 8, 70, 16};
        const std::string before = Pixels(number);
        Click(last.delX, last.LastRowY());
        Within(milliseconds(10000), [&] { return Pixels(number) != before; });
    }
    EXPECT_TRUE(Settled(area) == last) << "the rows stand where the last page put them, none blank";
    ClickSaveOnceEnabled(area);
    const std::vector<double> times = SavedTimes();
    ASSERT_EQ(times.size(), static_cast<size_t>(kEvents - 3));
    EXPECT_NEAR(times.back(), Original(kEvents - 4), 1e-7);
}

// After a retime the Down key goes on from the edited event's new place; the event it reaches
// is then retimed far away, which the saved list shows.
TEST_F(TimelineEditorMillion, DownAfterARetimeGoesToTheEventBelowTheEditedOnesNewPlace) {
    const Rect area = OpenLoaded();
    ASSERT_GE(view_.rowsTop, 0);
    struct Case {
        int row;             // the row typed into, counted from the top of the list
        const char* typed;   // its new time
        const char* marked;  // typed into the event Down goes to
    };
    // 0.00 s moves three places down: Down reaches 0.04 s; then 0.11 s (the eleventh row now)
    // moves up to second place: Down reaches 0.02 s.
    const Case cases[] = {{0, "0.035", "5000"}, {10, "0.015", "6000"}};
    for (const Case& c : cases) {
        Click(view_.timeX, view_.RowY(0));
        Key(XK_Home, true);
        Click(view_.timeX, view_.RowY(c.row));
        Type(c.typed);
        Key(XK_Down);
        const Rect list{area.x, view_.rowsTop, area.w, view_.RowY(12) - view_.rowsTop};
        const std::string untyped = Pixels(list);
        Type(c.marked);
        ShownOtherThan(list, untyped);
        const std::string typed = Pixels(list);
        Key(XK_Return);
        ShownOtherThan(list, typed);
    }
    ClickSaveOnceEnabled(area);
    const std::vector<double> times = SavedTimes();
    ASSERT_EQ(times.size(), static_cast<size_t>(kEvents));
    EXPECT_EQ(Head(times, 6), "0.010000 0.015000 0.030000 0.035000 0.050000 0.060000");
    // Each of the two now shares its time with the event that was there already.
    EXPECT_EQ(std::count(times.begin(), times.end(), 5000.0), 2);
    EXPECT_EQ(std::count(times.begin(), times.end(), 6000.0), 2);
}

// Under a decimal-comma locale the editor's time field takes what the main window's takes, "0,75"
// and "1.25", and the files keep '.'; a text it does not take stays in the field, marked, and the
// event keeps its time.
class TimelineEditorDecimalComma : public TimelineEditorMillion {
protected:
    void SetUp() override {
        const locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
        if (!de) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
        freelocale(de);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        TimelineEditorMillion::SetUp();
        unsetenv("LC_ALL");
    }
    std::string SessionEvents() const override { return "3,0,0,0,0,65,1,0\n3,0.5,0,0,0,65,0,0\n3,1,0,0,0,66,1,0\n3,1.5,0,0,0,66,0,0\n"; }
    int Events() const override { return 4; }
    double Original(int i) const override { return i / 2.0; }
};

TEST_F(TimelineEditorDecimalComma, ATimeFieldTakesADecimalCommaAndMarksATextItDoesNotTake) {
    const Rect area = OpenLoaded();
    ASSERT_GE(view_.rowsTop, 0);
    struct Case {
        const char* typed;
        KeySym end;   // the key that ends the edit
        bool taken;
    };
    const Case cases[] = {{"abc", XK_Tab, false}, {"0,75", XK_Return, true}, {"1.25", XK_Tab, true}, {"-1", XK_Tab, false}};
    // Each row's keys shown before the next click, which could reach the page ahead of them.
    const Rect rows{area.x, view_.rowsTop, area.w, view_.RowY(4) - view_.rowsTop};
    for (int row = 0; row < 4; ++row) {
        const std::string before = Pixels(rows);
        Click(view_.timeX, view_.RowY(row));
        Type(cases[row].typed);
        Key(cases[row].end);
        ShownOtherThan(rows, before);
    }
    // The time cells: the invalid ones marked in the danger colour, then the others not.
    for (bool taken : {false, true})
        for (int row = 0; row < 4; ++row) {
            const Rect cell{view_.timeX - 50, view_.RowY(row) - 12, 130, 24};
            if (cases[row].taken != taken) continue;
            if (taken)
                EXPECT_LT(Count(cell, kDanger), 10) << cases[row].typed;
            else
                EXPECT_TRUE(Within(milliseconds(10000), [&] { return Count(cell, kDanger) > 100; })) << cases[row].typed;
        }
    ClickSaveOnceEnabled(area);
    std::vector<double> times = SavedTimes();
    EXPECT_EQ(Head(times, 4), "0.000000 0.750000 1.250000 1.500000");
}

}  // namespace
