// Data-folder file names, their path functions and the one-line state files.
#pragma once

#include <string>

// The whole file, byte for byte; "" when it cannot be opened.
std::string ReadFile(const std::string& path);
