// Time from a theme file landing in the themes folder (renamed in whole, as a copy tool or an
// install does) to the running main page listing it: the folder watch, its settling rescans and
// the page's reload of the list. Then the window's stalls with a skinned theme at the 12 MiB
// cap: a probe in the page calls a binding again 5 ms after each answer and keeps every round
// trip over 50 ms, while the theme lands and is chosen, and while a later folder change is
// rescanned with that theme on show. PLM_BENCH_APP runs another build.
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
    const char* other = std::getenv("PLM_BENCH_APP");  // another build to measure
    AppProcess app = LaunchApp(other && *other ? other : PLM_APP_EXE, home, {});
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
    // The probe: a binding answered on the main process's UI thread, round trips in the page.
    app.Eval("(() => { window.probe = { max: 0, stalls: [] }; const ping = () => { const t = performance.now();"
             " getSharedTheme().then(() => { const d = performance.now() - t; window.probe.max = Math.max(window.probe.max, d);"
             " if (d > 50) window.probe.stalls.push(Math.round(d)); setTimeout(ping, 5); }); }; ping(); })()");
    auto resetProbe = [&] { app.Eval("window.probe.max = 0; window.probe.stalls = []"); };
    auto probe = [&] { return app.Query("JSON.stringify(window.probe)"); };
    std::vector<double> chosenMax, laterMax;
    std::vector<std::string> chosenStalls, laterStalls;
    auto maxOf = [](const std::string& json) {
        const size_t at = json.find("\"max\":");
        return at == std::string::npos ? -1.0 : std::atof(json.c_str() + at + 6);
    };
    for (int i = 0; i < 3; ++i) {
        const std::string big = "BigSkin" + std::to_string(i);
        const std::string staged = home + "/" + big + ".plmtheme";
        std::ofstream(staged, std::ios::binary) << themetest::FullSkinnedThemeJson(big);
        resetProbe();
        std::rename(staged.c_str(), (themes + "/" + big + ".plmtheme").c_str());
        if (!WaitFor([&] { return app.Has("listed " + big + "\""); }, milliseconds(20000))) continue;
        app.Eval("applyTheme('" + big + "'); setTheme('" + big + "')");
        std::this_thread::sleep_for(milliseconds(3000));
        const std::string chosen = probe();
        chosenMax.push_back(maxOf(chosen));
        chosenStalls.push_back(chosen);

        themetest::ThemeText t;
        const std::string small = "Later" + std::to_string(i);
        t.name = themetest::Quoted(small);
        std::ofstream(home + "/" + small + ".plmtheme", std::ios::binary) << t.Json();
        resetProbe();
        std::rename((home + "/" + small + ".plmtheme").c_str(), (themes + "/" + small + ".plmtheme").c_str());
        WaitFor([&] { return app.Has("listed " + small + "\""); }, milliseconds(20000));
        std::this_thread::sleep_for(milliseconds(1500));
        const std::string later = probe();
        laterMax.push_back(maxOf(later));
        laterStalls.push_back(later);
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
    for (size_t i = 0; i < chosenStalls.size(); ++i)
        std::printf("12 MiB skin, round %zu: lands and is chosen %s; a later folder change %s\n", i + 1,
                    chosenStalls[i].c_str(), i < laterStalls.size() ? laterStalls[i].c_str() : "-");
    if (!chosenMax.empty())
        std::printf("longest probe round trip, median of %zu rounds: skin lands and is chosen %.0f ms, "
                    "later folder change %.0f ms\n",
                    chosenMax.size(), bench::Percentile(chosenMax, 50), bench::Percentile(laterMax, 50));
    return 0;
}
