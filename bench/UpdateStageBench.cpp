// Verifying and staging a 100 MB update archive (stored, and deflated), and the seal check of a
// 1,000-file bundle.
//   UpdateStageBench            builds the fixtures in a temporary folder and prints every figure
//                               (SHA-256 throughput beside `openssl dgst -sha256` on the same file,
//                               each step of verification and staging, the seal check)
//   UpdateStageBench --sha256 FILE
//                               hashes FILE as the download check does and prints the digest, for
//                               farm-bench -- UpdateStageBench --sha256 F --vs 'openssl dgst -sha256 F'
//   UpdateStageBench --keep DIR builds the fixtures in DIR and keeps them
// The bundles are sealed with tools/release.sh and a key and certificate made with openssl.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "../tests/UpdateTestSupport.h"
#include "update/UpdateCrypto.h"
#include "update/UpdateSeal.h"
#include "update/UpdateStage.h"

namespace {

using namespace updatetest;
using Clock = std::chrono::steady_clock;

constexpr size_t kArchiveBytes = 100u * 1000 * 1000;
constexpr int kSealFiles = 1000;
constexpr int kRuns = 5;

double Seconds(const std::function<void()>& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double MedianOf(const std::function<void()>& fn) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) times.push_back(Seconds(fn));
    return Median(times);
}

// Pelmora.app with one file of about 100 MB, sealed, and its zip: random bytes (stored as they
// are), or text lines that deflate about tenfold.
std::string MakeBigRelease(const std::string& dir, const TestSigner& signer, bool compressible = false) {
    const std::string src = dir + (compressible ? "/text" : "/big");
    mkdir(src.c_str(), 0755);
    const std::string app = MakeBundle(src, "1.0.2", 1);
    std::vector<uint8_t> data = SecureRandomBytes(kArchiveBytes);
    if (compressible) {
        std::string text;
        for (size_t i = 0; text.size() < kArchiveBytes; ++i)
            text += "line " + std::to_string(i) + " of the payload, " + std::to_string(data[i % data.size()]) + "\n";
        data.assign(text.begin(), text.begin() + kArchiveBytes);
    }
    FILE* f = std::fopen((app + "/Contents/Resources/payload.bin").c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return MakeRelease(app, signer, std::string("https://") + PLM_WEB_HOST + "/u.zip", src).zip;
}

std::string MakeManyFileBundle(const std::string& dir, const TestSigner& signer) {
    const std::string src = dir + "/many";
    mkdir(src.c_str(), 0755);
    const std::string app = MakeBundle(src, "1.0.2", 0);
    for (int folder = 0; folder < 10; ++folder) {
        const std::string sub = app + "/Contents/Resources/d" + std::to_string(folder);
        mkdir(sub.c_str(), 0755);
        for (int i = 0; i < kSealFiles / 10 - (folder == 0 ? 2 : 0); ++i)
            WriteFile(sub + "/f" + std::to_string(i), std::string(4096, static_cast<char>('a' + i % 26)));
    }
    Seal(app, signer);
    return app;
}

int RunAll(const std::string& dir) {
    const TestSigner signer = MakeSigner(dir, "release");
    std::printf("building fixtures in %s\n", dir.c_str());
    const std::string zip = MakeBigRelease(dir, signer);
    struct stat st{};
    stat(zip.c_str(), &st);
    const double mb = static_cast<double>(st.st_size) / 1e6;

    // SHA-256: ours in-process, the openssl tool as a whole process (its start-up is ~1 ms).
    std::string digest;
    const double ours = MedianOf([&] { digest = Sha256FileHexLower(zip); });
    const double tool = MedianOf([&] { Run({"openssl", "dgst", "-sha256", zip}, nullptr, true); });
    std::printf("archive %.1f MB\n", mb);
    std::printf("SHA-256 ours: %.3f s (%.0f MB/s); openssl dgst -sha256: %.3f s (%.0f MB/s); ours/openssl time %.2f\n",
                ours, mb / ours, tool, mb / tool, ours / tool);

    // The staging steps after the download, on the same archive and on one of deflated text.
    const std::string staging = dir + "/staging";
    bool trusted = true;
    auto stage = [&](const std::string& archive, const char* label, double hash) {
        double listing = 0, checks = 0, unpack = 0, tree = 0, seal = 0;
        bool ok = false;
        for (int i = 0; i < kRuns; ++i) {
            RemoveAll(staging);
            mkdir(staging.c_str(), 0700);
            listing += Seconds([&] { ZipListingIsSafe(archive); });
            checks += Seconds([&] { ok = UnpackRefusal(archive, staging).empty(); });
            unpack += Seconds([&] { RunTool({"/usr/bin/unzip", "-qq", "-n", archive, "-d", staging}); });
            tree += Seconds([&] { UnpackedTreeIsContained(staging); });
            seal += Seconds([&] { ok = ok && BundleMatchesSeal(staging + "/Pelmora.app", PLM_BUNDLE_ID, signer.certSha1); });
        }
        struct stat size{};
        stat(archive.c_str(), &size);
        std::printf("staging %s, %.1f MB (mean of %d): listing alone %.4f s, checks before "
                    "unzip (listing, free space, data sizes) %.4f s, "
                    "unzip %.3f s, tree %.4f s, seal check %.3f s (%s); with the hash %.3f s in all\n",
                    label, static_cast<double>(size.st_size) / 1e6, kRuns, listing / kRuns, checks / kRuns, unpack / kRuns,
                    tree / kRuns, seal / kRuns, ok ? "trusted" : "NOT TRUSTED",
                    hash + (checks + unpack + tree + seal) / kRuns);
        trusted = trusted && ok;
    };
    stage(zip, "stored random data", ours);
    const std::string text = MakeBigRelease(dir, signer, true);
    stage(text, "deflated text", MedianOf([&] { Sha256FileHexLower(text); }));

    const std::string many = MakeManyFileBundle(dir, signer);
    std::vector<SealEntry> entries;
    ReadBundleEntries(many, entries);
    bool manyTrusted = false;
    const double sealMany = MedianOf([&] { manyTrusted = BundleMatchesSeal(many, PLM_BUNDLE_ID, signer.certSha1); });
    std::printf("seal check of a bundle of %zu entries (%d files): %.4f s median of %d (%s)\n", entries.size(),
                kSealFiles, sealMany, kRuns, manyTrusted ? "trusted" : "NOT TRUSTED");
    return trusted && manyTrusted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sha256") {
        const std::string digest = Sha256FileHexLower(argv[2]);
        std::printf("%s\n", digest.c_str());
        return digest.empty() ? 1 : 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--keep") {
        mkdir(argv[2], 0755);
        return RunAll(argv[2]);
    }
    TempDir dir;
    return RunAll(dir.path);
}
