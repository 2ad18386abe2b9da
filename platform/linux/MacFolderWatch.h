// The named-file folder watch's reading of one batch of inotify events, apart from its thread
// so that tests can feed it events the kernel is slow to give (a queue overflow).
#pragma once

#include <string>
#include <vector>

// A watch of named files in one folder (MacWatchFolderFiles): the folder's own watch and its
// parent's, which sees the folder made again under its name after it was removed or moved away.
struct FolderFilesWatch {
    int fd = -1;              // the inotify descriptor of both watches
    std::string folder;
    std::string folderName;   // the folder's last path component; empty: no parent watch
    int folderWd = -1;        // -1 while the folder is gone
    int parentWd = -1;
    std::vector<std::string> names;
};

// Adds the watches of folder (and its parent) to watch.fd; false when the folder cannot be
// watched.
bool StartFolderFilesWatch(FolderFilesWatch& watch);
// Which of watch.names changed in one batch of events (size bytes read from watch.fd), in the
// order of names. A watched file that was created, written and closed, renamed or deleted
// changed; every name changed when the folder went away (removed or moved), when it came back
// (watched again) and when the kernel's event queue overflowed (events were lost). Runs on the
// watch's thread, which owns watch.
std::vector<bool> TakeFolderFilesBatch(FolderFilesWatch& watch, const char* events, size_t size);
