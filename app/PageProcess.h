// A window whose page's web process ends loads its page again, within a bound: the window would
// otherwise keep its last frame and ignore every click and key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Webview;

// The end that makes kPageEndsToGiveUp ends within kPageEndsSpanNs gives up instead of reloading.
constexpr int kPageEndsToGiveUp = 3;
constexpr int64_t kPageEndsSpanNs = 60'000'000'000;

// The plain pages shown once a window's page has given up.
extern const char* const kMainPageStoppedHtml;
extern const char* const kEditorPageStoppedHtml;

// Records an end at nowNs (MacClockNowNs) in ends, which keeps only those within the span;
// true when the page may load again, false when this end gives up.
bool NotePageEnd(std::vector<int64_t>& ends, int64_t nowNs);

// After each end of w's web process, reload() runs on the UI thread in a later turn of its loop
// and should load the page as on a first load; the end that gives up runs giveUp() there
// instead, and later ends are only logged. what names the window on stderr. UI thread.
void KeepPageAlive(Webview* w, const std::string& what, std::function<void()> reload, std::function<void()> giveUp);
