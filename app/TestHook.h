// Remote control for the end-to-end display tests. Compiled only into the test bundle
// (PelmoraTest.app); the shipped executable links app/TestHookOff.cpp, where every hook does
// nothing. Even in the test bundle it is inert unless the environment variable PLM_TEST_CONTROL
// names a folder when the main process starts. In that folder the tests write page scripts, one
// per line, into the FIFO "eval.fifo", and read "report.log", to which the process appends one
// line per "plmTestReport" call and the line "page-ready <ms>" (milliseconds since process start)
// at every first "getAppSettings" after a page load.
#pragma once

struct Webview;

bool TestHookEnabled();
// Binds "plmTestReport" and "plmTestFatalError" (which raises a fatal GLib error on the UI
// thread) after the main window's own bindings when enabled, and takes the updater's trust
// settings from the PLM_TEST_UPDATE_* variables (before the update check starts). UI thread.
void TestHookRegister(Webview* w);
// Starts the detached FIFO reader when enabled. UI thread, once the window exists.
void TestHookStart();
// Called by "getAppSettings" when it marks the page ready. Any thread.
void TestHookPageReady();
