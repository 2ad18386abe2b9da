// The run mode of one start of the executable, chosen from its command line.
#pragma once

#include <optional>
#include <string>

enum class RunMode { kMain, kChildPanel, kTimelineEditor, kSelfTestUpdate };

struct RunModeChoice {
    RunMode mode = RunMode::kMain;
    std::string childArgument;                   // kChildPanel: the panel's start argument
    int masterPid = 0;                           // kTimelineEditor: the main process's id
    std::string selfTestPath;                    // kSelfTestUpdate: the vectors file
    std::optional<std::string> manifestOverride; // the last "--update-manifest=" before any self-test
};

// Reads argv (argv[0] is the program). Options are recognised in any position; the first
// "--selftest-update=" wins over every run mode and stops the scan.
RunModeChoice ChooseRunMode(int argc, const char* const* argv);
