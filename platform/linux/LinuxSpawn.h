// Starting child processes on Linux; shared by the own-executable spawns and xdg-open. Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts file (looked up in PATH when searchPath) with argv and this process's environment.
// The child starts with every signal at its default action, no open descriptor but 0, 1 and 2,
// and an empty signal mask, or one holding only heldSignal when that is not 0 (the child's
// first step takes it out again). Its pid, or 0 when it did not start (or argv is empty).
pid_t SpawnProcess(const std::string& file, const std::vector<std::string>& argv, bool searchPath,
                   int heldSignal = 0);
// Waits for pid on a detached thread, so that it never stays a zombie; nobody is told.
void ReapInBackground(pid_t pid);
