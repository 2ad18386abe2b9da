// A private X server for display tests: Xvfb -noreset on a free display number,
// optionally with openbox as the window manager. DISPLAY is set for the process while it runs.
#pragma once

#include <string>
#include <sys/types.h>

struct TestXServer {
    std::string display;   // ":N"
    pid_t xvfbPid = -1;
    pid_t wmPid = -1;
};

// Starts the server (and the window manager when asked); fails the calling test on error.
// width x height is the size of the single screen.
bool StartTestXServer(TestXServer& server, bool withWindowManager = false, int width = 1280, int height = 1024);
void StopTestXServer(TestXServer& server);

// Saves the root window as a PNG (ImageMagick's import); true on success.
bool SaveScreenshot(const TestXServer& server, const std::string& pngPath);
