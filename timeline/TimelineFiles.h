// The files the main process and the timeline editor share in the data folder: "timeline.lock",
// "timeline.pid", "timeline-window.txt" and the transfer files "timeline-load.txt",
// "timeline-save.json", "timeline-result.txt" and "timeline-state.txt". Every file is written
// whole through its ".tmp" sibling and read whole under a size cap; each answer carries the
// nonce of its request on its first line. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Read caps in bytes; a file over its cap counts as missing.
constexpr size_t kTimelinePidCap = 32;
constexpr size_t kTimelineWindowCap = 64;
constexpr size_t kTimelineStateCap = 64;
constexpr size_t kTimelineResultCap = 65536;
constexpr size_t kTimelineDocCap = 134217728;  // load and save documents

// The folder of "macroevents.txt" (its path up to and including the last '/' or '\\'; nothing
// when it has neither) followed by name.
std::string TimelineDataFilePath(const std::string& name);
// Writes content to path + ".tmp", flushes it to disk and renames it onto path, so a reader
// sees the old file or the new one, never part of one. False on any failure; the old file (or
// its absence) then stays and no ".tmp" file is left.
bool WriteTimelineFileAtomic(const std::string& path, const std::string& content);
// The whole of a regular file of at most maxBytes, checked before anything is allocated. False
// (out unchanged) when it is missing, unreadable, not a regular file or larger.
bool ReadTimelineFile(const std::string& path, std::string& out, size_t maxBytes);
// Deletes the four transfer files, then their ".tmp" siblings; failures are ignored.
void DeleteTimelineTransferFiles();
// The process id in "timeline.pid" when that process is alive, runs this program's executable
// and is a timeline editor; 0 otherwise (also for a missing, empty or oversized file).
int OpenTimelineEditorPid();
// 1 to 64 characters, each 0-9, a-f or A-F.
bool IsTimelineNonce(const std::string& text);
// An acknowledgement's sequence number: 1 to 10 decimal digits, nothing else.
bool IsTimelineAckText(const std::string& text);

// TimelineStateLine: "<sequence> <busy>", sequence a signed 64-bit decimal, busy "1" or "0".
std::string FormatTimelineStateLine(int64_t sequence, bool busy);
// Reads a line as the scan "%ld %d" would (leading blanks and a sign allowed in each number,
// anything after the second ignored); busy is true when its value is not 0. False when either
// number is missing or out of range.
bool ParseTimelineStateLine(const std::string& text, int64_t& sequence, bool& busy);

// "timeline-window.txt": "<width> <height>", plus " max" when the window was maximised.
std::string FormatTimelineWindowSize(int width, int height, bool zoomed);
// Two numbers as "%d %d" scans them, both at least 1; zoomed when " max" stands anywhere.
// False leaves the outputs unchanged.
bool ParseTimelineWindowSize(const std::string& text, int& width, int& height, bool& zoomed);
