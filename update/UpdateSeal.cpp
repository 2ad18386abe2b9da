#include "update/UpdateSeal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "BuildConfig.h"
#include "update/UpdateCrypto.h"
#include "update/UpdateSettings.h"

namespace {

constexpr const char kSealDir[] = "Contents/_CodeSignature";
constexpr size_t kMaxSealBytes = 32u << 20;
constexpr size_t kMaxSignatureBytes = 1u << 20;

std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string Sha256Text(const std::string& text) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return HexEncode(digest, length);
}

bool Entry(const std::string& full, const std::string& rel, SealEntry& entry) {
    struct stat st{};
    if (lstat(full.c_str(), &st) != 0) return false;
    entry.path = rel;
    entry.mode = OctalMode(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        entry.type = "file";
        entry.size = std::to_string(st.st_size);
        entry.sha256 = Sha256FileHexLower(full);
        return !entry.sha256.empty();
    }
    if (S_ISDIR(st.st_mode)) {
        entry.type = "dir";
        entry.size = "0";
        entry.sha256 = "-";
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = readlink(full.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) != target.size() - 1) return false;
        target.resize(static_cast<size_t>(n));
        entry.type = "link";
        entry.size = std::to_string(target.size());
        entry.sha256 = Sha256Text(target);
        return true;
    }
    return false;
}

bool Walk(const std::string& bundle, const std::string& rel, std::vector<SealEntry>& entries) {
    DIR* dir = opendir((bundle + (rel.empty() ? "" : "/" + rel)).c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        if (name.find('\n') != std::string::npos) return false;
        const std::string childRel = rel.empty() ? name : rel + "/" + name;
        if (childRel == kSealDir) continue;
        SealEntry entry;
        if (!Entry(bundle + "/" + childRel, childRel, entry)) return false;
        entries.push_back(entry);
        if (entry.type == "dir" && !Walk(bundle, childRel, entries)) return false;
    }
    return true;
}

// The whole of a regular file (not a link) of at most limit bytes.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit) return false;
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return false;
    out.assign(static_cast<size_t>(st.st_size), '\0');
    const bool ok = std::fread(out.data(), 1, out.size(), f) == out.size() && std::fgetc(f) == EOF;
    std::fclose(f);
    return ok;
}

// _CodeSignature is a real folder holding exactly the seal and its signature.
bool ReadSealFiles(const std::string& bundle, std::string& resources, std::string& signature) {
    const std::string dir = bundle + "/" + kSealDir;
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    int others = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "CodeResources" && name != "CodeSignature") ++others;
    }
    closedir(d);
    return others == 0 && ReadSmallFile(dir + "/CodeResources", kMaxSealBytes, resources) &&
           ReadSmallFile(dir + "/CodeSignature", kMaxSignatureBytes, signature);
}

bool SignedByPinnedCertificate(const std::string& content, const std::string& signature, const std::string& pinnedSha1) {
    std::unique_ptr<BIO, decltype(&BIO_free)> sigBio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())),
                                                     BIO_free);
    if (!sigBio) return false;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(d2i_CMS_bio(sigBio.get(), nullptr),
                                                                           CMS_ContentInfo_free);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1)
        return false;
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                                   BIO_free);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    if (!data || !store) return false;
    // The signer is trusted by its pinned hash, not by a chain: the chain is not built.
    if (CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return false;
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    bool pinned = false;
    if (signers && sk_X509_num(signers) == 1) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (X509_digest(sk_X509_value(signers, 0), EVP_sha1(), digest, &length) == 1)
            pinned = HexEncode(digest, length) == pinnedSha1;
    }
    sk_X509_free(signers);
    return pinned;
}

bool ValidSealPath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The seal's entries, sorted by path; false for a malformed seal or another identifier.
bool ParseSeal(const std::string& text, const std::string& identifier, std::vector<SealEntry>& entries) {
    if (text.empty() || text.back() != '\n') return false;
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2 || lines[0] != "PLM-SEAL-1" || lines[1] != "identifier " + identifier) return false;
    for (size_t i = 2; i < lines.size(); ++i) {
        SealEntry e;
        std::string* fields[] = {&e.type, &e.mode, &e.size, &e.sha256};
        size_t at = 0;
        for (std::string* field : fields) {
            size_t space = lines[i].find(' ', at);
            if (space == std::string::npos || space == at) return false;
            *field = lines[i].substr(at, space - at);
            at = space + 1;
        }
        e.path = lines[i].substr(at);
        if ((e.type != "file" && e.type != "dir" && e.type != "link") || !ValidSealPath(e.path)) return false;
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const SealEntry& a, const SealEntry& b) { return a.path < b.path; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].path == entries[i - 1].path) return false;
    return true;
}

}  // namespace

bool ReadBundleEntries(const std::string& bundle, std::vector<SealEntry>& entries) {
    entries.clear();
    if (!Walk(bundle, "", entries)) return false;
    std::sort(entries.begin(), entries.end(), [](const SealEntry& a, const SealEntry& b) { return a.path < b.path; });
    return true;
}

bool BundleMatchesSeal(const std::string& bundle, const std::string& identifier, const std::string& pinnedSha1) {
    struct stat st{};
    if (identifier.empty() || pinnedSha1.size() != 40 || lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::string resources, signature;
    if (!ReadSealFiles(bundle, resources, signature)) return false;
    if (!SignedByPinnedCertificate(resources, signature, pinnedSha1)) return false;
    std::vector<SealEntry> sealed, present;
    if (!ParseSeal(resources, identifier, sealed)) return false;
    if (!ReadBundleEntries(bundle, present)) return false;
    return sealed == present;
}

bool StagedAppIsTrusted(const std::string& appPath) {
    return BundleMatchesSeal(appPath, PLM_BUNDLE_ID, CurrentUpdateTrust().pinnedCertSha1);
}
