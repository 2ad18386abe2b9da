#include "app/RunMode.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr const char kSelfTestPrefix[] = "--selftest-update=";
constexpr const char kManifestPrefix[] = "--update-manifest=";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// atoi's reading (blanks, a sign, leading digits; anything else 0) without its undefined
// overflow: a value outside the int range reads as 0.
int ReadProcessId(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > int64_t{INT32_MAX} + 1) return 0;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

}  // namespace

RunModeChoice ChooseRunMode(int argc, const char* const* argv) {
    RunModeChoice choice;
    if (argc < 2) return choice;
    for (int i = 1; i < argc; ++i) {
        if (StartsWith(argv[i], kSelfTestPrefix)) {
            choice.mode = RunMode::kSelfTestUpdate;
            choice.selfTestPath = argv[i] + std::strlen(kSelfTestPrefix);
            return choice;
        }
        if (StartsWith(argv[i], kManifestPrefix)) choice.manifestOverride = std::string(argv[i] + std::strlen(kManifestPrefix));
    }
    if (std::strcmp(argv[1], "--timeline") == 0) {
        choice.mode = RunMode::kTimelineEditor;
        choice.masterPid = argc > 2 ? ReadProcessId(argv[2]) : 0;
    } else if (std::strcmp(argv[1], "--child") == 0) {
        choice.mode = RunMode::kChildPanel;
        choice.childArgument = argc > 2 ? argv[2] : "";
    }
    return choice;
}
