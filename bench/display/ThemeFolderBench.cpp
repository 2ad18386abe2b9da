// Time from a theme file landing in the themes folder (renamed in whole, as a copy tool or an
// install does) to the running main page listing it: the folder watch, its settling rescans and
// the page's reload of the list. Then the stalls with a skinned theme at the 12 MiB cap, seen by
// two probes: an X client pinging the main window (_NET_WM_PING, answered on the app's UI
// thread) and a page script calling a binding again 5 ms after each answer (its round trip
// also holds the web process). Three phases: the theme lands in the folder and is chosen; a
// later folder change is rescanned with it on show; another one is opened with Pelmora (a
// second start hands it over). PLM_BENCH_APP runs another build.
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
    // Two probes: pings of the main window, answered by the app's UI thread; and in the page a
    // binding called again 5 ms after each answer, whose round trips also hold the web process.
    bench::WindowPinger pinger;
    if (!pinger.Start(app.pid, 10000)) {
        std::fputs("the main window never took _NET_WM_PING\n", stderr);
        return 1;
    }
    app.Eval("(() => { window.probe = { max: 0, stalls: [] }; const ping = () => { const t = performance.now();"
             " getSharedTheme().then(() => { const d = performance.now() - t; window.probe.max = Math.max(window.probe.max, d);"
             " if (d > 50) window.probe.stalls.push(Math.round(d)); setTimeout(ping, 5); }); }; ping(); })()");
    struct Phase {
        const char* what;
        std::vector<double> uiMax, pageMax;
        std::vector<std::string> detail;
    };
    Phase phases[] = {{"lands in the folder and is chosen", {}, {}, {}}, {"a later folder change", {}, {}, {}},
                      {"opened with Pelmora", {}, {}, {}}};
    auto begin = [&] {
        app.Eval("window.probe.max = 0; window.probe.stalls = []");
        pinger.Take();
    };
    auto end = [&](Phase& phase) {
        const std::vector<double> pings = pinger.Take();
        const std::string page = app.Query("JSON.stringify(window.probe)");
        const size_t at = page.find("\"max\":");
        double uiMax = 0;
        std::string over;
        for (double d : pings) {
            uiMax = std::max(uiMax, d);
            if (d > 50) over += (over.empty() ? "" : ",") + std::to_string(static_cast<int>(d));
        }
        phase.uiMax.push_back(uiMax);
        phase.pageMax.push_back(at == std::string::npos ? -1.0 : std::atof(page.c_str() + at + 6));
        phase.detail.push_back("UI thread " + std::to_string(static_cast<int>(uiMax)) + " ms (" +
                               std::to_string(pings.size()) + " pings, over 50 ms: [" + over + "]), page " + page);
    };
    auto stage = [&](const std::string& name, const std::string& text) {
        const std::string staged = home + "/" + name + ".plmtheme";
        std::ofstream(staged, std::ios::binary) << text;
        return staged;
    };
    const std::string exe = other && *other ? other : PLM_APP_EXE;
    for (int i = 0; i < 3; ++i) {
        const std::string big = "BigSkin" + std::to_string(i);
        std::string staged = stage(big, themetest::FullSkinnedThemeJson(big));
        begin();
        std::rename(staged.c_str(), (themes + "/" + big + ".plmtheme").c_str());
        if (!WaitFor([&] { return app.Has("listed " + big + "\""); }, milliseconds(20000))) continue;
        app.Eval("applyTheme('" + big + "'); setTheme('" + big + "')");
        std::this_thread::sleep_for(milliseconds(3000));
        end(phases[0]);

        themetest::ThemeText t;
        const std::string small = "Later" + std::to_string(i);
        t.name = themetest::Quoted(small);
        staged = stage(small, t.Json());
        begin();
        std::rename(staged.c_str(), (themes + "/" + small + ".plmtheme").c_str());
        WaitFor([&] { return app.Has("listed " + small + "\""); }, milliseconds(20000));
        std::this_thread::sleep_for(milliseconds(1500));
        end(phases[1]);

        // A second start hands the path to this instance, as opening the file does.
        const std::string opened = "BigOpened" + std::to_string(i);
        staged = stage(opened, themetest::FullSkinnedThemeJson(opened));
        begin();
        AppProcess second = LaunchApp(exe, home, {staged}, false);
        WaitFor([&] { return waitpid(second.pid, nullptr, WNOHANG) == second.pid; }, milliseconds(20000));
        WaitFor([&] { return app.Has("listed " + opened + "\""); }, milliseconds(20000));
        std::this_thread::sleep_for(milliseconds(3000));
        end(phases[2]);
    }
    pinger.Stop();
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
    for (const Phase& phase : phases) {
        for (size_t i = 0; i < phase.detail.size(); ++i)
            std::printf("12 MiB skin %s, round %zu: %s\n", phase.what, i + 1, phase.detail[i].c_str());
        if (!phase.uiMax.empty())
            std::printf("12 MiB skin %s: longest UI-thread stall (window ping), median of %zu rounds %.0f ms; "
                        "longest page round trip %.0f ms\n",
                        phase.what, phase.uiMax.size(), bench::Percentile(phase.uiMax, 50),
                        bench::Percentile(phase.pageMax, 50));
    }
    return 0;
}
