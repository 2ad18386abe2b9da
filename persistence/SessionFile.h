// "session.dat": the live SettingsLine, the selected profile's index and every profile with its
// ProfileSettingsLine and events. Path: GetSessionStateFilePath().
#pragma once

#include <string>
#include <string_view>

#include "engine/AppState.h"

// Autosave: writes the session unless another thread holds profileMutex at that moment, so it
// never delays a recording, a playback or an edit. True when the file holds this save (or a
// later one that overtook it); false when the lock was busy or the write failed.
// The lock is held only to copy the profiles, in pieces (the first taken without waiting, the
// later ones waiting for others' short holds); the text is built after it is released. Nothing is
// built or written when neither the settings line nor the profiles changed (g_SessionChangeCount)
// since the last save and its file is still there as that save left it (same file, size and
// modification time); a removed or replaced file is written again.
// The file is replaced whole (temporary file, flushed, renamed): a failed or interrupted save
// leaves the previous file as it was. Concurrent saves never let an older snapshot replace a newer.
bool SaveSessionState();
// Shut-down save: as SaveSessionState, but waits for profileMutex so the last changes are kept,
// and always builds the text: it writes unless the file already holds exactly that text.
// The caller must not hold profileMutex.
bool SaveSessionStateWaiting();

// Start-up, before any other thread uses profiles. Applies the "SETTINGS:" line, then replaces
// profiles and currentProfileIdx when at least one profile was read. True when one was. Memory
// running out part-way ends the reading, and the profiles read until then are kept; the whole
// file is then kept beside it before a save replaces it (a hard link, else a copy), and named on
// stderr. Its name is the file's followed by kUnreadCopySuffix, or, when earlier loads cut short
// kept files there, by kUnreadCopySuffix and ".1", ".2" and so on: the first free one. A kept
// file is never replaced; when kUnreadCopyLimit of them are there, nothing more is kept.
bool LoadSessionState();
inline constexpr char kUnreadCopySuffix[] = ".bak";
inline constexpr int kUnreadCopyLimit = 10;

// The file operations of a save and of keeping the unread file: fsync(2), rename(2), link(2);
// 0, or -1 with errno set. Tests replace them to see their order or make one fail; set them
// while no save runs.
extern int (*g_SessionFileSync)(int fd);
extern int (*g_SessionFileRename)(const char* from, const char* to);
extern int (*g_SessionFileLink)(const char* from, const char* to);
// Called by a save after each chunk of the events it copies, with profileMutex released; tests
// set it (while no save runs) to change the profiles exactly there. Null: nothing is called.
extern void (*g_SessionCopyChunkHook)();

// The event line "type,time,x,y,flags,vk,down,wheel" (no line feed) appended to out; the time in
// the default six-significant-digit form (1234.5678 is written 1234.57).
void AppendEventLine(std::string& out, const UnifiedEvent& event);
// Reads an event line: each of the first eight fields holds a number of its field's type (white
// space and a sign may lead, text after the number is ignored); later fields are ignored.
// False, event untouched, when a field is missing, holds no number or is out of range.
bool ParseEventLine(std::string_view line, UnifiedEvent& event);
