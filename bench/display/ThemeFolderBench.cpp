// Time from a theme file landing in the themes folder (renamed in whole, as a copy tool or an
// install does) to the running main page listing it: the folder watch, its settling rescans and
// the page's reload of the list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/display/support/AppProcess.h"
#include "tests/support/ThemeFixtures.h"
#include "BenchXServer.h"

using namespace apptest;

int main() {
    const pid_t xvfb = bench::StartXvfb();
    if (xvfb < 0) {
        std::fputs("no Xvfb\n", stderr);
        return 1;
    }
    char tmpl[] = "/tmp/plm-themebench-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    AppProcess app = LaunchApp(PLM_APP_EXE, home, {});
    if (!WaitFor([&] { return app.Has("page-ready "); }, milliseconds(30000))) {
        std::fputs("the page never became ready\n", stderr);
        return 1;
    }
    // The page reports each theme name the first time it appears in its list.
    app.Eval("(() => { const seen = new Set(); const orig = window.onThemeFolderChanged;"
             " window.onThemeFolderChanged = async function () { await orig();"
             " for (const o of document.querySelectorAll('#theme-select option'))"
             " if (!seen.has(o.textContent)) { seen.add(o.textContent); plmTestReport('listed ' + o.textContent); } }; })()");
    std::this_thread::sleep_for(milliseconds(500));
    const std::string themes = home + "/.local/share/Pelmora/themes";
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
        themetest::ThemeText t;
        const std::string name = "Bench" + std::to_string(i);
        t.name = themetest::Quoted(name);
        const std::string staged = home + "/" + name + ".plmtheme";
        std::ofstream(staged, std::ios::binary) << t.Json();
        const auto start = Clock::now();
        std::rename(staged.c_str(), (themes + "/" + name + ".plmtheme").c_str());
        const bool listed = WaitFor([&] { return app.Has("listed " + name + "\""); }, milliseconds(10000));
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (listed) ms.push_back(took);
        std::this_thread::sleep_for(milliseconds(900));  // let the watch's settling rescans end
    }
    app.Terminate();
    bench::StopXvfb(xvfb);
    std::system(("rm -rf '" + home + "'").c_str());
    if (ms.empty()) {
        std::fputs("no theme was ever listed\n", stderr);
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("theme file in folder -> listed by the page: %zu of 10, median %.0f ms, min %.0f ms, max %.0f ms\n",
                ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
    return 0;
}
