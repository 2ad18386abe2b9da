// The shipped executable has no remote control: every hook does nothing. The test bundle links
// app/TestHook.cpp into its executable, whose definitions take the place of these.
#include "app/TestHook.h"

bool TestHookEnabled() { return false; }
void TestHookRegister(Webview*) {}
void TestHookStart() {}
void TestHookPageReady() {}
