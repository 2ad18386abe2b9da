// Download, verification and staging of an update, and the file and process helpers that the
// install step and the start-up clean-up share. Nothing outside the updater's own working
// folders changes here: the download folder (in the temporary folder) and the staging folder
// (beside the running bundle).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "update/UpdateCore.h"
#include "update/UpdateFetch.h"

using UpdateCore::UpdateManifestInfo;

inline constexpr uint64_t kUpdateDownloadLimit = 209715200;  // 200 MiB

// The user-facing refusals of the download and staging step.
inline constexpr const char kMsgBadLink[] = "Update failed: the download link was not valid.";
inline constexpr const char kMsgCantUpdateHere[] =
    "Update failed: Pelmora can't update itself where it is. Drag it into your Applications folder, open it from "
    "there, and try again.";
inline constexpr const char kMsgNoTempFolder[] = "Update failed: could not create a temporary folder.";
inline constexpr const char kMsgCantSave[] = "Update failed: could not save the download.";
inline constexpr const char kMsgIncomplete[] =
    "Update failed: the download did not complete. Check your connection and try again.";
inline constexpr const char kMsgHashMismatch[] =
    "Update failed: the download did not match the signed update. Nothing was changed.";
inline constexpr const char kMsgCantUnpack[] = "Update failed: the update could not be unpacked. Nothing was changed.";
inline constexpr const char kMsgNotThisApp[] = "Update failed: the update did not contain this app. Nothing was changed.";
inline constexpr const char kMsgNotSigned[] = "Update failed: the new version is not signed by Pelmora. Nothing was changed.";
inline constexpr const char kMsgWrongVersion[] =
    "Update failed: the update is not the version that was announced. Nothing was changed.";
// "Update failed: your Mac account can't change apps in <parent>. Download the new version from <web host> instead."
std::string NoWriteAccessMessage(const std::string& parent);

// Turns an accepted manifest into a verified bundle in a new staging folder beside the running
// bundle: "" with stagedApp set on success, else one of the messages above with stagedApp
// empty and no working folder left. progress may cancel the download. Blocks; install worker.
std::string MacDownloadAndStageUpdate(const UpdateManifestInfo& info, const UpdateProgressFn& progress,
                                      std::string& stagedApp);

// The running bundle's path (the folder holding Contents/MacOS), "" outside a bundle.
std::string OwnAppPath();
// path up to, not including, its last "/"; "" when it has none.
std::string ParentFolder(const std::string& path);
// The per-user temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::string UpdateTempDir();
// "Pelmora-update-<id>-", ".<id>-update-", ".<id>-old-".
std::string DownloadFolderPrefix();
std::string StagingFolderPrefix();
std::string OldCopyPrefix();
// Creates dir/prefix + 8 random characters with mode 0700; its path, or "".
std::string MakeTempFolder(const std::string& dir, const std::string& prefix);

// Deletes path recursively when it is a real folder (not a link) owned by this user; errors
// are ignored.
void RemoveTree(const std::string& path);
// lstat succeeds, the entry is a folder and this user owns it.
bool IsOwnRealDirectory(const std::string& path);
// Starts argv[0] (an absolute path, no PATH search) with argv and the current environment,
// stdin from /dev/null, an empty signal mask and default dispositions; stdout and stderr to
// /dev/null when quiet; in a session of its own when newSession. Its pid, or -1.
pid_t SpawnUpdateTool(const std::vector<std::string>& argv, bool quiet, bool newSession);
// Runs argv[0] (an absolute path, no PATH search) with argv, stdin from and output to
// /dev/null, and waits: true only for a normal exit with status 0. A spawn failure, a wait
// that fails for any reason but EINTR, a signal or another status all give false.
bool RunTool(const std::vector<std::string>& argv);
// The string value of key in appPath/Contents/Info.plist; "" when unreadable, missing or not a string.
std::string ReadPlistString(const std::string& appPath, const std::string& key);

// The archive's central directory, checked before anything is unpacked: false for a damaged
// or encrypted archive, an absolute name, a ".." or "." component, a backslash, a duplicate
// name, an entry below a symbolic link, or an entry that is no file, folder or link.
bool ZipListingIsSafe(const std::string& archive);
// Every entry below folder is this user's file, folder or link, and every link resolves inside
// folder.
bool UnpackedTreeIsContained(const std::string& folder);
