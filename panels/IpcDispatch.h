// The main process's meaning of every IPC request but "timelineAck". Runs on the IPC server
// thread; answers nothing and never throws.
#pragma once

#include <string>

void HandleIpcCommand(const std::string& command, const std::string& argument);
