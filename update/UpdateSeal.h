// The bundle seal, this platform's code signature. Contents/_CodeSignature/CodeResources lists
// every entry of the bundle below its root, one a line after the header lines "PLM-SEAL-1" and
// "identifier <bundle id>":
//   <type> <mode> <size> <sha256> <path>
// type "file", "dir" or "link"; mode four octal digits (st_mode & 07777); size in bytes (a
// link's target length, 0 for a folder); sha256 of the content (of a link's target text, "-"
// for a folder); path relative to the bundle root. Contents/_CodeSignature/CodeSignature is a
// detached CMS signature (DER) of CodeResources by the release certificate. tools/release.sh
// writes both.
#pragma once

#include <string>
#include <vector>

struct SealEntry {
    std::string type;
    std::string mode;
    std::string size;
    std::string sha256;
    std::string path;
    bool operator==(const SealEntry&) const = default;
};

// The bundle's entries as the seal lists them, sorted by path, _CodeSignature left out.
// false for an entry that cannot be sealed (not a file, folder or link; a name with a line
// feed; unreadable).
bool ReadBundleEntries(const std::string& bundle, std::vector<SealEntry>& entries);
// true when the bundle carries a seal for identifier, signed (valid CMS) by the one certificate
// whose SHA-1 is pinnedSha1, and matches it exactly: no entry more, none less, none changed.
// Fails closed.
bool BundleMatchesSeal(const std::string& bundle, const std::string& identifier, const std::string& pinnedSha1);
// BundleMatchesSeal with this build's bundle identifier and pinned certificate hash.
bool StagedAppIsTrusted(const std::string& appPath);
