// The user's pointer on a page element: the element's place asked of the page, the click made
// from the test's own X connection (XTest). Header-only.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/AppProcess.h"

namespace apptest {

// Clicks the centre of the element that selector finds in app's main page, shown in window,
// after scrolling it into view, once two looks in a row find it in the same place (a page still
// laying out moves it); false when the page did not say where the element is.
inline bool ClickPageElement(Display* d, Window window, const AppProcess& app, const std::string& selector) {
    const std::string element = "document.querySelector('" + selector + "')";
    app.Query(element + ".scrollIntoView({block: 'center'})");
    const std::string where = "(r => [r.left + r.width / 2, r.top + r.height / 2].map(Math.round).join(' '))(" +
                              element + ".getBoundingClientRect())";
    std::string box = app.Query(where);
    WaitFor([&] {
        const std::string now = app.Query(where);
        const bool same = now == box;
        box = now;
        return same;
    }, std::chrono::milliseconds(5000));
    int bx = 0, by = 0;
    if (std::sscanf(box.c_str(), "%d %d", &bx, &by) != 2) return false;
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x + bx, y + by, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return true;
}

}  // namespace apptest
