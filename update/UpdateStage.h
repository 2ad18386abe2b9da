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
// An archive's entries may add up to three times the download limit (a release compresses
// well below a third of that), and the volume must keep kUpdateUnpackReserve free beyond them.
inline constexpr uint64_t kUpdateUnpackLimit = 3 * kUpdateDownloadLimit;
inline constexpr uint64_t kUpdateUnpackReserve = 64ull << 20;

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
inline constexpr const char kMsgTooLarge[] = "Update failed: the update is too large to unpack. Nothing was changed.";
inline constexpr const char kMsgNotThisApp[] = "Update failed: the update did not contain this app. Nothing was changed.";
inline constexpr const char kMsgNotSigned[] = "Update failed: the new version is not signed by Pelmora. Nothing was changed.";
inline constexpr const char kMsgWrongVersion[] =
    "Update failed: the update is not the version that was announced. Nothing was changed.";
// "Update failed: the disk that holds Pelmora does not have the <bytes in MB, rounded up> MB of
// free space that the update needs. Free some space and try again."
std::string NoRoomMessage(uint64_t bytes);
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

// Deletes path recursively when it is a real folder (not a link) owned by this user, first
// giving each of this user's folders in it owner read, write and search; never follows a link.
// Errors are ignored.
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

// What unzip writes for an archive: its entries' declared sizes added up, and an estimate of
// the disk space they take (each rounded up to a 4 KiB block, and one block more per entry).
struct ZipTotals {
    uint64_t bytes = 0;
    uint64_t diskBytes = 0;
};
// The archive's central directory, checked before anything is unpacked: false for a damaged,
// encrypted or Zip64 archive, a directory that its entries do not fill exactly or whose entry
// count differs from the end record's, an absolute name, a ".." or "." component, a backslash, a
// duplicate name, an entry below one that unzip restores as a symbolic link (whatever host
// made it), an entry that is no file, folder or link, or one with a Unicode Path extra field in
// its central or local header (unzip writes that name instead). Fills totals when given.
bool ZipListingIsSafe(const std::string& archive, ZipTotals* totals = nullptr);
// Every entry's local header agrees with the listing and its data gives exactly the declared
// size: stored data by its length, deflated data by inflating it (stopping as soon as it gives
// more). unzip itself writes whatever the data inflates to, whatever the headers declare.
// Other compression methods are refused.
bool ZipDataMatchesListing(const std::string& archive);
// "" when the archive may be unpacked into a new folder in folder: its listing is safe, adds up
// to at most kUpdateUnpackLimit, fits on folder's volume with kUpdateUnpackReserve to spare, and
// its data matches it. Else kMsgCantUnpack, kMsgTooLarge or NoRoomMessage.
std::string UnpackRefusal(const std::string& archive, const std::string& folder);
// Every entry below folder is this user's file, folder or link, and every link resolves inside
// folder.
bool UnpackedTreeIsContained(const std::string& folder);
