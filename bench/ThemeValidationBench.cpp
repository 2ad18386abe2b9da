// Theme validation time and throughput at the 12 MiB cap: a valid theme full of real pieces and
// a font, and the worst repeating-piece file (a 1 MiB first piece, then its name repeated until
// the cap, with every top-level field placed after the skin).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ThemeFixtures.h"
#include "themes/ThemeFile.h"

using namespace themetest;

namespace {

std::string WorstRepeatingPieces() {
    const std::string head = "{\"format\":2,\"skin\":{\"template\":1,\"pieces\":{\"window\":\"" +
                             PieceOfSize(1024, 768, kMaxSkinPieceBytes) + "\"";
    ThemeText t;
    const std::string fields = t.Json();  // {"name":...} : its members go after the skin
    const std::string tail = "}}," + fields.substr(1);
    const std::string repeat = ",\"window\":\"QUJD\"";
    std::string text = head;
    text.reserve(kMaxThemeFileBytes);
    while (text.size() + repeat.size() + tail.size() <= kMaxThemeFileBytes) text += repeat;
    return text + tail;
}

void Measure(const char* what, const std::string& text) {
    CustomThemeDef def;
    const bool valid = ValidatePlmThemeData(text, def);
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ValidatePlmThemeData(text, def);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%-34s %9zu bytes  valid=%d  median %7.1f ms  (min %.1f, max %.1f)  %7.1f MB/s\n", what, text.size(),
                valid, median, ms.front(), ms.back(), text.size() / 1e6 / (median / 1000.0));
}

}  // namespace

int main() {
    Measure("valid theme at the 12 MiB cap", FullSkinnedThemeJson());
    Measure("worst repeating-piece file", WorstRepeatingPieces());
    return 0;
}
