// The update check, the download, its verification and staging, and the page-driven install,
// against a loopback HTTPS server started here. Its certificate comes from a CA made here, which
// only these tests trust (a CA file in the updater's trust settings); the configured host names
// reach it through CURLOPT_CONNECT_TO, and TLS verification stays on throughout.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "BuildConfig.h"
#include "UpdateTestSupport.h"
#include "app/MainProcess.h"
#include "app/PageBridge.h"
#include "update/UpdateCrypto.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeWebview.h"
#include "update/UpdateCheck.h"
#include "update/UpdateFetch.h"
#include "update/UpdateInstall.h"
#include "update/UpdateSeal.h"
#include "update/UpdateSettings.h"
#include "update/UpdateStage.h"
#include "update/Updater.h"

namespace {

using namespace updatetest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kWeb = PLM_WEB_HOST;
const std::string kDownloadPath = "/download/Pelmora.zip";
const std::string kManifestPath = "/update/mac-amber.json";

// Sends the response head, then body chunks of 64 KiB (chunked encoding) until the client
// goes away, the server stops, or limit bytes went out.
void StreamEndlessly(HttpsTestConnection& c, uint64_t limit) {
    if (!c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk = "10000\r\n" + std::string(65536, 'z') + "\r\n";
    uint64_t sent = 0;
    while (!c.stopping->load() && sent < limit && c.Send(chunk)) sent += 65536;
}

class UpdateNetworkTest : public ::testing::Test {
protected:
    TempDir dir_;
    TestCa ca_ = MakeTestCa(dir_.path);
    TestSigner signer_ = MakeSigner(dir_.path, "release");
    HttpsTestServer server_;
    PlainHttpTestServer plain_;  // the configured hosts over plain HTTP: must never be asked
    std::string apps_ = dir_.path + "/Applications";
    std::string tmp_ = dir_.path + "/tmp";
    std::string app_;
    int releases_ = 0;

    void SetUp() override {
        ASSERT_EQ(signer_.certSha1.size(), 40u);
        ASSERT_TRUE(server_.Start(ca_));
        ASSERT_TRUE(plain_.Start());
        Trust(ca_.caPem);
        mkdir(apps_.c_str(), 0755);
        mkdir(tmp_.c_str(), 0700);
        setenv("TMPDIR", tmp_.c_str(), 1);
        app_ = MakeBundle(apps_, "1.0.1");
        FakePlatformReset();
        FakeSetBundle(PLM_BUNDLE_ID, app_ + "/Contents/Resources", app_ + "/Contents/MacOS/pelmora");
    }
    void TearDown() override {
        server_.Stop();
        plain_.Stop();
    }

    void Trust(const std::string& caFile, const TestSigner* signer = nullptr) {
        const TestSigner& s = signer ? *signer : signer_;
        std::vector<std::string> connectTo = server_.ConnectTo();
        for (const std::string& entry : plain_.ConnectTo()) connectTo.push_back(entry);
        SetUpdateTrustForTesting(UpdateTrust{s.key.BlobHex(), s.certSha1, caFile, connectTo});
    }

    // A release of version made with tools/release.sh (the manifest signed and the bundle sealed
    // by signer; sealed again by sealer when given), served at kDownloadPath with its manifest at
    // the built-in address.
    TestRelease Publish(const std::string& version, const TestSigner* signer = nullptr,
                        const TestSigner* sealer = nullptr) {
        const std::string src = dir_.path + "/release" + std::to_string(++releases_);
        mkdir(src.c_str(), 0755);
        const std::string app = MakeBundle(src, version.substr(0, version.find('-')));
        const TestSigner& m = signer ? *signer : signer_;
        const std::string url = "https://" + kWeb + kDownloadPath;
        TestRelease r = MakeRelease(app, m, url, src, version);
        if (sealer) {
            EXPECT_TRUE(Seal(app, *sealer));
            unlink(r.zip.c_str());
            EXPECT_EQ(updatetest::Run({"sh", "-c", "cd \"$0\" && zip -qryX \"$1\" Pelmora.app", src, r.zip}), 0);
            const std::string sha = Sha256FileHexLower(r.zip);
            r.manifestText = "{\"tier\":\"mac-amber\",\"version\":\"" + version + "\",\"url\":\"" + url +
                             "\",\"sha256\":\"" + sha + "\",\"sig\":\"" +
                             m.key.SignRawHex(UpdateCore::BuildManifestPayload("mac-amber", version, sha, url)) + "\"}";
        }
        EXPECT_FALSE(r.manifestText.empty());
        server_.Serve(kDownloadPath, ReadFile(r.zip));
        server_.Serve(kManifestPath, r.manifestText);
        return r;
    }

    // Everything beside the running bundle and in the temporary folder.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> left;
        for (const std::string& n : Entries(apps_))
            if (n != "Pelmora.app") left.push_back(n);
        for (const std::string& n : Entries(tmp_)) left.push_back("tmp/" + n);
        return left;
    }

    std::string Stage(const UpdateManifestInfo& info, std::string& staged) {
        return MacDownloadAndStageUpdate(info, [](uint64_t, uint64_t) { return true; }, staged);
    }
};

TEST_F(UpdateNetworkTest, AGoodUpdateIsFoundDownloadedVerifiedAndStagedBesideTheApp) {
    const TestRelease r = Publish("1.0.2");
    const UpdateCheckResult check = CheckForUpdate("");
    ASSERT_EQ(check.status, 1);
    EXPECT_EQ(check.info.version, "1.0.2");

    std::vector<std::pair<uint64_t, uint64_t>> progress;
    std::string staged;
    const std::string message = MacDownloadAndStageUpdate(
        check.info, [&](uint64_t received, uint64_t expected) { progress.push_back({received, expected}); return true; },
        staged);
    ASSERT_EQ(message, "");
    const std::vector<std::string> left = Leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(StagingFolderPrefix(), 0), 0u) << left[0];
    EXPECT_EQ(staged, apps_ + "/" + left[0] + "/Pelmora.app");
    EXPECT_EQ(Entries(apps_ + "/" + left[0]), std::vector<std::string>{"Pelmora.app"});
    EXPECT_EQ(ReadPlistString(staged, "CFBundleShortVersionString"), "1.0.2");
    EXPECT_TRUE(StagedAppIsTrusted(staged));
    EXPECT_EQ(ReadPlistString(app_, "CFBundleShortVersionString"), "1.0.1") << "the running bundle is untouched";

    const uint64_t size = ReadFile(r.zip).size();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    EXPECT_EQ(server_.Paths(), (std::vector<std::string>{kManifestPath, kDownloadPath}));
}

TEST_F(UpdateNetworkTest, ADownloadThatDiffersFromTheSignedHashIsRemoved) {
    Publish("1.0.2");
    const UpdateCheckResult check = CheckForUpdate("");
    ASSERT_EQ(check.status, 1);
    std::string zip = ReadFile(dir_.path + "/release1/update.zip");
    zip[zip.size() / 2] ^= 0x01;
    server_.Serve(kDownloadPath, zip);
    std::string staged = "x";
    EXPECT_EQ(Stage(check.info, staged), kMsgHashMismatch);
    EXPECT_EQ(staged, "");
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UpdateNetworkTest, AManifestSignedByAnotherKeyOffersNothing) {
    const TestSigner other = MakeSigner(dir_.path, "other");
    Publish("1.0.2", &other);
    EXPECT_EQ(CheckForUpdate("").status, 0);
    Trust(ca_.caPem, &other);
    EXPECT_EQ(CheckForUpdate("").status, 1) << "the same manifest with its signer's key trusted";
}

TEST_F(UpdateNetworkTest, ABundleSealedByAnotherCertificateIsNotInstalled) {
    const TestSigner other = MakeSigner(dir_.path, "other");
    Publish("1.0.2", nullptr, &other);
    const UpdateCheckResult check = CheckForUpdate("");
    ASSERT_EQ(check.status, 1);
    std::string staged;
    EXPECT_EQ(Stage(check.info, staged), kMsgNotSigned);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UpdateNetworkTest, AReleaseOfAnotherVersionThanAnnouncedIsNotInstalled) {
    Publish("1.0.2");
    UpdateCheckResult check = CheckForUpdate("");
    ASSERT_EQ(check.status, 1);
    // A tester build announced as 1.0.2-cedar.3 needs the bundle's 1.0.2: accepted as such.
    UpdateManifestInfo tester = check.info;
    tester.version = "1.0.2-cedar.3";
    std::string staged;
    EXPECT_EQ(Stage(tester, staged), "");
    RemoveTree(ParentFolder(staged));
    UpdateManifestInfo other = check.info;
    other.version = "1.0.3";
    EXPECT_EQ(Stage(other, staged), kMsgWrongVersion);
    EXPECT_TRUE(Leftovers().empty());
}

// Archives made by hand, served with a correctly signed manifest for their own hash.
TEST_F(UpdateNetworkTest, ArchivesThatDoNotHoldExactlyThisAppAreRefused) {
    const uint32_t kFile = 0100644, kDir = 040755, kLink = 0120777;
    const std::string plist = ReadFile(app_ + "/Contents/Info.plist");
    ZipEntry beosLink{"Pelmora.app/l", apps_, kLink};
    beosLink.host = 16;
    // Deflated data under a declared size: unzip writes whatever the data gives.
    auto declared = [](const std::string& name, const std::string& data, int64_t size) {
        ZipEntry e{name, data};
        e.deflate = true;
        e.declaredSize = size;
        return e;
    };
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        const char* message;
    };
    const Case cases[] = {
        {"two entries", {{"Pelmora.app/Contents/Info.plist", plist, kFile}, {"Other.app/x", "x", kFile}}, kMsgNotThisApp},
        {"another name", {{"Other.app/Contents/Info.plist", plist, kFile}}, kMsgNotThisApp},
        {"a link named like the app", {{"Pelmora.app", ".", kLink}}, kMsgNotThisApp},
        {"a link named like the app, to the app", {{"Pelmora.app", app_, kLink}}, kMsgNotThisApp},
        {"a link named like the app, to nothing", {{"Pelmora.app", "missing", kLink}}, kMsgNotThisApp},
        {"an empty archive (unzip refuses it)", {}, kMsgCantUnpack},
        {"an unsealed bundle", {{"Pelmora.app/Contents/Info.plist", plist, kFile}}, kMsgNotSigned},
        {"an absolute path", {{"/tmp/plm-update-evil", "x", kFile}}, kMsgCantUnpack},
        {"a .. component", {{"Pelmora.app/../../plm-update-evil", "x", kFile}}, kMsgCantUnpack},
        {"a link leaving the staging folder", {{"Pelmora.app/", "", kDir}, {"Pelmora.app/out", "../..", kLink}},
         kMsgCantUnpack},
        {"a file through a link", {{"Pelmora.app/", "", kDir}, {"Pelmora.app/l", apps_, kLink},
                                   {"Pelmora.app/l/planted", "x", kFile}}, kMsgCantUnpack},
        {"a file through a link made on BeOS", {{"Pelmora.app/", "", kDir}, beosLink,
                                               {"Pelmora.app/l/planted", "x", kFile}}, kMsgCantUnpack},
        {"entries that add up past the unpack limit", {declared("Pelmora.app/a", "", kUpdateUnpackLimit / 2),
                                                       declared("Pelmora.app/b", "", kUpdateUnpackLimit / 2 + 1)},
         kMsgTooLarge},
        {"data that inflates to more than it declares", {declared("Pelmora.app/zeros", std::string(16 << 20, '\0'), 1000)},
         kMsgCantUnpack},
    };
    const std::string url = "https://" + kWeb + kDownloadPath;
    for (const Case& c : cases) {
        const std::string zip = dir_.path + "/crafted.zip";
        ASSERT_TRUE(WriteZip(zip, c.entries));
        const std::string sha = Sha256FileHexLower(zip);
        const UpdateManifestInfo info{"mac-amber", "1.0.2", url, sha, ""};
        server_.Serve(kDownloadPath, ReadFile(zip));
        std::string staged;
        EXPECT_EQ(Stage(info, staged), c.message) << c.name;
        EXPECT_TRUE(Leftovers().empty()) << c.name;
    }
    EXPECT_FALSE(Exists("/tmp/plm-update-evil"));
    EXPECT_FALSE(Exists(dir_.path + "/plm-update-evil"));
    EXPECT_FALSE(Exists(apps_ + "/planted"));
}

// The configured hosts also answer plain HTTP here, with the signed manifest or the archive: a
// fetcher that took http would find the update.
TEST_F(UpdateNetworkTest, RedirectsAreFollowedOnlyToHttps) {
    const TestRelease r = Publish("1.0.2");
    plain_.body = r.manifestText;
    server_.Route("/to-http", [](HttpsTestConnection& c) {
        c.Send(HttpResponse(302, "", "Location: http://" + kWeb + kManifestPath + "\r\n"));
    });
    server_.Route("/to-mirror", [](HttpsTestConnection& c) {
        c.Send(HttpResponse(302, "", "Location: https://mirror.pelmora.test" + kManifestPath + "\r\n"));
    });
    EXPECT_EQ(FetchManifestText("https://" + kWeb + "/to-http"), "");
    EXPECT_EQ(server_.Paths(), std::vector<std::string>{"/to-http"}) << "the http address is never asked";
    EXPECT_EQ(FetchManifestText("https://" + kWeb + "/to-mirror"), r.manifestText);

    // The download itself.
    plain_.body = ReadFile(r.zip);
    server_.Route(kDownloadPath, [](HttpsTestConnection& c) {
        c.Send(HttpResponse(301, "", "Location: http://" + kWeb + "/plain.zip\r\n"));
    });
    const UpdateCheckResult check = CheckForUpdate("");
    ASSERT_EQ(check.status, 1);
    std::string staged;
    EXPECT_EQ(Stage(check.info, staged), kMsgIncomplete);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(plain_.requests.load(), 0);
}

TEST_F(UpdateNetworkTest, PlainHttpAddressesAreNeverAsked) {
    const TestRelease r = Publish("1.0.2");
    plain_.body = r.manifestText;
    const std::string url = "http://" + kWeb + kManifestPath;
    std::string body;
    EXPECT_FALSE(HttpsGet(url, 16384, nullptr, nullptr, body));
    EXPECT_EQ(FetchManifestText(url), "");
    EXPECT_EQ(CheckForUpdate(url).status, 0);
    plain_.body = ReadFile(r.zip);
    UpdateManifestInfo info = CheckForUpdate("").info;
    info.url = "http://" + kWeb + kDownloadPath;
    std::string staged;
    EXPECT_EQ(Stage(info, staged), kMsgBadLink);
    const std::string path = dir_.path + "/plain.zip";
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_FALSE(HttpsGet(info.url, kUpdateDownloadLimit, f, nullptr, body));
    std::fclose(f);
    EXPECT_EQ(plain_.requests.load(), 0);
    EXPECT_TRUE(Leftovers().empty());

    // The plain server does answer under those names.
    CURL* curl = curl_easy_init();
    curl_slist* connectTo = nullptr;
    for (const std::string& entry : plain_.ConnectTo()) connectTo = curl_slist_append(connectTo, entry.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    curl_slist_free_all(connectTo);
    EXPECT_EQ(plain_.requests.load(), 1);
}

TEST_F(UpdateNetworkTest, ResponsesOtherThanAComplete200AreRefused) {
    const std::string body(1000, 'm');
    server_.Route("/404", [&](HttpsTestConnection& c) { c.Send(HttpResponse(404, body)); });
    server_.Route("/204", [&](HttpsTestConnection& c) { c.Send(HttpResponse(204, "")); });
    server_.Route("/206", [&](HttpsTestConnection& c) { c.Send(HttpResponse(206, body)); });
    server_.Route("/short", [&](HttpsTestConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1000\r\n\r\n" + body.substr(0, 900));
    });
    server_.Route("/announced-too-big", [&](HttpsTestConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 20000\r\n\r\n");
        c.Stall(milliseconds(5000));
    });
    server_.Route("/unannounced-16385", [&](HttpsTestConnection& c) {
        c.Send(HttpResponse(200, std::string(16385, 'x'), "", false));
    });
    server_.Route("/unannounced-16384", [&](HttpsTestConnection& c) {
        c.Send(HttpResponse(200, std::string(16384, 'x'), "", false));
    });
    for (const char* path : {"/404", "/204", "/206", "/short", "/announced-too-big", "/unannounced-16385", "/missing"})
        EXPECT_EQ(FetchManifestText("https://" + kWeb + path), "") << path;
    EXPECT_EQ(FetchManifestText("https://" + kWeb + "/unannounced-16384").size(), 16384u);
}

TEST_F(UpdateNetworkTest, TlsVerificationStaysOn) {
    Publish("1.0.2");
    // The server's certificate does not chain to a CA this build trusts.
    TempDir otherDir;
    const TestCa other = MakeTestCa(otherDir.path);
    Trust(other.caPem);
    EXPECT_EQ(FetchManifestText(""), "");
    // Trusted CA, but a host name the certificate does not name.
    Trust(ca_.caPem);
    UpdateTrust trust = CurrentUpdateTrust();
    trust.connectTo.push_back(std::string(PLM_TESTER_HOST) + ":443:127.0.0.1:" + std::to_string(server_.port));
    SetUpdateTrustForTesting(trust);
    EXPECT_EQ(FetchManifestText(std::string("https://") + PLM_TESTER_HOST + kManifestPath), "");
    EXPECT_NE(FetchManifestText(""), "") << "the right CA and host";
}

TEST_F(UpdateNetworkTest, DownloadsBeyondTheCapAreStoppedWhileReceiving) {
    // No length announced: the transfer ends as soon as the total passes the cap.
    constexpr uint64_t kServerLimit = 1ull << 30;
    server_.Route("/endless", [](HttpsTestConnection& c) { StreamEndlessly(c, kServerLimit); });
    const std::string path = dir_.path + "/capped";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::string body;
    EXPECT_FALSE(HttpsGet("https://" + kWeb + "/endless", 1 << 20, f, nullptr, body));
    std::fclose(f);
    EXPECT_LE(ReadFile(path).size(), 1u << 20) << "nothing beyond the cap is stored";
    EXPECT_TRUE(WaitFor([&] { return server_.bytesSent.load() > 0; }, milliseconds(20000)));

    // The real download limit, 200 MiB, on the same stream.
    server_.Route(kDownloadPath, [](HttpsTestConnection& c) { StreamEndlessly(c, kServerLimit); });
    server_.Serve(kManifestPath, Publish("1.0.2").manifestText);
    server_.Route(kDownloadPath, [](HttpsTestConnection& c) { StreamEndlessly(c, kServerLimit); });
    const UpdateCheckResult check = CheckForUpdate("");
    ASSERT_EQ(check.status, 1);
    const uint64_t before = server_.bytesSent.load();
    std::string staged;
    EXPECT_EQ(Stage(check.info, staged), kMsgIncomplete);
    // The server notices the closed connection within its socket buffers; once every handler
    // has returned, the count is final.
    ASSERT_TRUE(WaitFor([&] { return server_.finished.load() == server_.requests.load(); }, milliseconds(30000)));
    const uint64_t sent = server_.bytesSent.load() - before;
    EXPECT_GT(sent, kUpdateDownloadLimit);
    EXPECT_LT(sent, kUpdateDownloadLimit + (64ull << 20));
    EXPECT_TRUE(Leftovers().empty());

    // A length above the limit is refused at the response, before any of the body.
    server_.Route(kDownloadPath, [](HttpsTestConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 209715201\r\n\r\n");
        c.Stall(milliseconds(5000));
    });
    const auto start = Clock::now();
    EXPECT_EQ(Stage(check.info, staged), kMsgIncomplete);
    EXPECT_LT(Clock::now() - start, milliseconds(5000)) << "refused without waiting for the body";
}

TEST_F(UpdateNetworkTest, AStallingServerTimesOutAfterTheIdleTimeOut) {
    server_.Route(kManifestPath, [](HttpsTestConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1000\r\n\r\n" + std::string(100, '{'));
        c.Stall(milliseconds(60000));
    });
    const auto start = Clock::now();
    EXPECT_EQ(FetchManifestText(""), "");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, milliseconds(9000));
    EXPECT_LT(took, milliseconds(35000));
}

// ---- The install as the page drives it ----

struct Answers {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::function<void(const std::string&)> Resolver() {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(text);
        };
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
};

struct Relaunch {
    std::string oldCopy, app, executable;
};
Relaunch g_Relaunched;
bool RecordRelaunch(const std::string& oldCopy, const std::string& app, const std::string& executable) {
    g_Relaunched = {oldCopy, app, executable};
    return true;
}

class PageInstallTest : public UpdateNetworkTest {
protected:
    Webview* w_ = nullptr;
    Answers answers_;
    void SetUp() override {
        UpdateNetworkTest::SetUp();
        g_UpdateManifestOverride = "";
        g_SpawnRelaunch = RecordRelaunch;
        w_ = WebviewCreate();
        OpenMainEvalChannel(w_);
    }
    void TearDown() override {
        // A worker still running must not outlive the server it talks to.
        if (!FakeWebviewTerminated(w_)) WaitFor([] { return !UpdateInstallRunning(); }, milliseconds(20000));
        CloseMainEvalChannel();
        UpdateNetworkTest::TearDown();
    }
    // Runs the UI thread's queue until pred holds.
    bool RunUntil(const std::function<bool()>& pred, milliseconds timeout = milliseconds(30000)) {
        return WaitFor([&] {
            FakeWebviewRunPending(w_);
            return pred();
        }, timeout);
    }
    bool Evaluated(const std::string& part) {
        for (const std::string& s : FakeWebviewEvaluated(w_))
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(PageInstallTest, InstallSwapsTheBundleStartsTheRelaunchAndEndsTheRunLoop) {
    Publish("1.0.2");
    BindStartUpdate(w_, "[]", answers_.Resolver());
    BindStartUpdate(w_, "[]", answers_.Resolver());
    EXPECT_EQ(answers_.Get(), std::vector<std::string>{"\"An update is already in progress.\""});

    ASSERT_TRUE(RunUntil([&] { return FakeWebviewTerminated(w_); })) << (answers_.Get().empty() ? "" : answers_.Get().back());
    EXPECT_EQ(answers_.Get().size(), 1u) << "a successful install is never answered";
    EXPECT_TRUE(Evaluated("if (window.onUpdateProgress) onUpdateProgress("));
    EXPECT_TRUE(Evaluated("if (window.onUpdateInstalling) onUpdateInstalling();"));
    EXPECT_TRUE(UpdateInstallRunning()) << "stays set: the application is quitting";

    EXPECT_EQ(ReadPlistString(app_, "CFBundleShortVersionString"), "1.0.2");
    EXPECT_TRUE(StagedAppIsTrusted(app_));
    EXPECT_EQ(g_Relaunched.app, app_);
    EXPECT_EQ(g_Relaunched.executable, "pelmora");
    EXPECT_EQ(ReadPlistString(g_Relaunched.oldCopy, "CFBundleShortVersionString"), "1.0.1");
    EXPECT_EQ(ParentFolder(g_Relaunched.oldCopy), apps_);
    // The old copy is the relaunch script's to delete; nothing else is left.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{g_Relaunched.oldCopy.substr(apps_.size() + 1)});
    EXPECT_EQ(g_Relaunched.oldCopy.rfind(apps_ + "/" + OldCopyPrefix(), 0), 0u);
    EXPECT_EQ(g_Relaunched.oldCopy.size(), apps_.size() + 1 + OldCopyPrefix().size() + 16);
}

TEST_F(PageInstallTest, FailuresAreAnsweredWithTheirSentenceAndAllowANewAttempt) {
    server_.Route(kManifestPath, [](HttpsTestConnection& c) { c.Send(HttpResponse(404, "")); });
    BindStartUpdate(w_, "[]", answers_.Resolver());
    ASSERT_TRUE(WaitFor([&] { return answers_.Get().size() == 1; }, milliseconds(20000)));
    EXPECT_EQ(answers_.Get()[0], "\"Update failed: the update is no longer available. Try again later.\"");
    EXPECT_TRUE(WaitFor([] { return !UpdateInstallRunning(); }, milliseconds(20000)));

    Publish("1.0.2");
    std::string zip = ReadFile(dir_.path + "/release1/update.zip");
    zip[100] ^= 0x01;
    server_.Serve(kDownloadPath, zip);
    BindStartUpdate(w_, "[]", answers_.Resolver());
    ASSERT_TRUE(WaitFor([&] { return answers_.Get().size() == 2; }, milliseconds(20000)));
    EXPECT_EQ(answers_.Get()[1], "\"" + std::string(kMsgHashMismatch) + "\"");
    FakeWebviewRunPending(w_);
    EXPECT_FALSE(FakeWebviewTerminated(w_));
    EXPECT_EQ(ReadPlistString(app_, "CFBundleShortVersionString"), "1.0.1");
    EXPECT_TRUE(Leftovers().empty());
}

// Cancelling is for good (the flag is never cleared): this case must run in a process of its own,
// as ctest runs every case.
TEST_F(PageInstallTest, QuittingDuringTheDownloadAbortsItUnanswered) {
    Publish("1.0.2");
    std::atomic<bool> dripping{false};
    server_.Route(kDownloadPath, [&](HttpsTestConnection& c) {
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10000000\r\n\r\n");
        dripping.store(true);
        while (!c.stopping->load() && c.Send(std::string(1024, 'd'))) std::this_thread::sleep_for(milliseconds(20));
    });
    BindStartUpdate(w_, "[]", answers_.Resolver());
    ASSERT_TRUE(RunUntil([&] { return Evaluated("onUpdateProgress("); }));
    const auto cancelled = Clock::now();
    CancelUpdates();
    // Unaborted, the drip would take over 200 s.
    EXPECT_TRUE(WaitFor([] { return !UpdateInstallRunning(); }, milliseconds(30000)));
    EXPECT_LT(Clock::now() - cancelled, milliseconds(30000)) << "aborted at the next progress report";
    EXPECT_TRUE(answers_.Get().empty());
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(ReadPlistString(app_, "CFBundleShortVersionString"), "1.0.1");
}

// ---- The check thread ----

TEST_F(PageInstallTest, TheCheckAnnouncesANewerVersionOnlyWhileTheAppRuns) {
    Publish("1.0.2");
    g_AppRunning.store(true);
    g_MainPageReady.store(true);
    std::thread(UpdateCheckThread).join();
    RunUntil([&] { return Evaluated("onUpdateAvailable"); }, milliseconds(2000));
    EXPECT_TRUE(Evaluated("if (window.onUpdateAvailable) window.onUpdateAvailable(\"1.0.2\",\"1.0.1\");"));

    // Shut-down begins while the manifest is being fetched: nothing reaches the page.
    FakeWebviewRunPending(w_);
    const size_t before = FakeWebviewEvaluated(w_).size();
    std::atomic<bool> asked{false}, release{false};
    const std::string manifest = ReadFile(dir_.path + "/release1/manifest.json");
    server_.Route(kManifestPath, [&](HttpsTestConnection& c) {
        asked.store(true);
        while (!release.load()) std::this_thread::sleep_for(milliseconds(10));
        c.Send(HttpResponse(200, manifest));
    });
    std::thread check(UpdateCheckThread);
    ASSERT_TRUE(WaitFor([&] { return asked.load(); }, milliseconds(20000)));
    g_AppRunning.store(false);
    release.store(true);
    check.join();
    FakeWebviewRunPending(w_);
    EXPECT_EQ(FakeWebviewEvaluated(w_).size(), before);
}

}  // namespace
