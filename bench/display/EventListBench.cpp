// The main window's event list with a large session: the time from start to the page showing
// its rows, the time the page takes to refresh the list as it does after an editor's save, and
// the resident memory of the page's web process, against an empty session. PLM_BENCH_APP runs
// another build; PLM_BENCH_EVENTS sets the size (1,000,000 by default).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/display/support/AppProcess.h"
#include "BenchProcs.h"
#include "BenchXServer.h"

using namespace apptest;

namespace {

struct Run {
    double shownMs = -1;    // start -> the first rows in the list
    double refreshMs = -1;  // refreshExpertList(), as after a save (median of 5)
    double rssMiB = -1;     // the web process once the list is shown
};

bool RunOnce(long events, Run& run) {
    pid_t xvfb = -1;
    std::string home;
    if (!bench::StartXvfbAndHome("EventListBench", "/tmp/plm-eventbench-XXXXXX", xvfb, home)) return false;
    bench::WriteLargeSession(home, events, events > 0 ? 1 : 0);
    AppProcess app;
    app.control = home + "/control";
    mkdir(app.control.c_str(), 0700);
    mkfifo((app.control + "/eval.fifo").c_str(), 0600);
    const int64_t start = bench::MonotonicNs();
    app.pid = bench::StartApp(home, std::getenv("DISPLAY"));
    bool ok = bench::WaitForPageReady(home, 120000) >= 0;
    const std::string shown = events > 0 ? "document.querySelector('#events tr') ? 'rows' : ''"
                                         : "document.querySelector('#events .empty') ? 'rows' : ''";
    ok = ok && WaitFor([&] { return app.Query(shown) == "rows"; }, milliseconds(300000));
    if (ok) {
        run.shownMs = (bench::MonotonicNs() - start) / 1e6;
        std::vector<double> refresh;
        for (int i = 0; i < 5; ++i) {
            const std::string ms =
                app.Query("(async () => { const t = performance.now(); await refreshExpertList(); "
                          "return String(performance.now() - t); })()");
            if (!ms.empty()) refresh.push_back(std::atof(ms.c_str()));
        }
        if (!refresh.empty()) run.refreshMs = bench::Percentile(refresh, 50);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // let the page settle
        const int web = bench::DescendantNamed(app.pid, "WebKitWebProces");
        if (web > 0) run.rssMiB = bench::RssMiB(web);
    } else {
        std::fprintf(stderr, "EventListBench: the list was never shown (%ld events)\n", events);
    }
    bench::StopApp(app.pid, 20000);
    bench::StopXvfbAndRemoveHome(xvfb, home);
    return ok;
}

}  // namespace

int main() {
    const char* size = std::getenv("PLM_BENCH_EVENTS");
    const long events = size && *size ? std::atol(size) : 1000000;
    for (long n : {0L, events}) {
        std::vector<double> shown, refresh, rss;
        for (int i = 0; i < 3; ++i) {
            Run run;
            if (!RunOnce(n, run)) continue;
            shown.push_back(run.shownMs);
            if (run.refreshMs >= 0) refresh.push_back(run.refreshMs);
            if (run.rssMiB >= 0) rss.push_back(run.rssMiB);
        }
        if (shown.empty()) return 1;
        std::printf("%8ld events: start -> list shown median %.0f ms; refresh after a save median %.1f ms; "
                    "web process RSS median %.0f MiB (%zu runs)\n",
                    n, bench::Percentile(shown, 50), refresh.empty() ? -1.0 : bench::Percentile(refresh, 50),
                    rss.empty() ? -1.0 : bench::Percentile(rss, 50), shown.size());
    }
    return 0;
}
