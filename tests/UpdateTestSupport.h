// Helpers for the updater's tests: real P-256 keys and signatures made with OpenSSL, a test CA
// and release certificate made with the openssl tool, bundles and releases made with
// tools/release.sh, and a loopback HTTPS server whose routes the tests script.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"

namespace updatetest {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out) return false;
    }
    return chmod(path.c_str(), mode) == 0;
}

inline bool Exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

inline void RemoveAll(const std::string& path) {
    nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// The names in folder (without "." and ".."), sorted; none when it cannot be listed.
inline std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Polls done every 10 ms until it holds or timeout passes; its last answer.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A fresh folder under /tmp, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/plm-update-test-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TempDir() {
        if (!path.empty()) RemoveAll(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Runs argv (no shell) and waits; its exit status (-1 when it did not exit normally), with its
// standard output in output when given. Standard error goes to the test's unless quiet.
inline int Run(const std::vector<std::string>& argv, std::string* output = nullptr, bool quiet = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Hex(const unsigned char* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// A P-256 key pair made by OpenSSL.
struct TestKey {
    std::shared_ptr<EVP_PKEY> pkey;

    static TestKey Generate() { return TestKey{std::shared_ptr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free)}; }

    // The 72-byte key blob as hex: "ECS1", 32 little-endian, X, Y.
    std::string BlobHex() const {
        unsigned char point[65];
        size_t length = 0;
        EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
        return "4543533120000000" + Hex(point + 1, 64);
    }

    // ECDSA-SHA256 of payload as raw r||s hex (128 digits).
    std::string SignRawHex(const std::string& payload) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get());
        size_t length = 0;
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
        std::vector<unsigned char> der(length);
        EVP_DigestSign(ctx.get(), der.data(), &length, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size());
        const unsigned char* p = der.data();
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
        unsigned char raw[64];
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw + 32, 32);
        ECDSA_SIG_free(sig);
        return Hex(raw, 64);
    }

    bool WritePem(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return false;
        const bool ok = PEM_write_PrivateKey(f, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        std::fclose(f);
        return ok;
    }
};

// A release signer: key, self-signed certificate and the certificate's SHA-1, in dir.
struct TestSigner {
    TestKey key;
    std::string keyPem;
    std::string certPem;
    std::string certSha1;
};

inline std::string ReleaseScript() { return std::string(PLM_SOURCE_DIR) + "/tools/release.sh"; }

inline TestSigner MakeSigner(const std::string& dir, const std::string& name) {
    TestSigner s;
    s.key = TestKey::Generate();
    s.keyPem = dir + "/" + name + ".key";
    s.certPem = dir + "/" + name + ".pem";
    s.key.WritePem(s.keyPem);
    Run({"openssl", "req", "-x509", "-new", "-key", s.keyPem, "-subj", "/CN=" + name, "-days", "2", "-out",
         s.certPem}, nullptr, true);
    std::string settings;
    Run({"bash", ReleaseScript(), "settings", "--key", s.keyPem, "--cert", s.certPem}, &settings);
    const std::string tag = "-DPLM_SIGNING_CERT_SHA1=";
    size_t at = settings.find(tag);
    if (at != std::string::npos) s.certSha1 = settings.substr(at + tag.size(), 40);
    return s;
}

// A test CA and a server certificate for the web host, the API host and "mirror.pelmora.test".
struct TestCa {
    std::string caPem;
    std::string serverPem;
    std::string serverKey;
};

inline TestCa MakeTestCa(const std::string& dir) {
    TestCa ca{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    const std::string caKey = dir + "/ca.key", csr = dir + "/server.csr", ext = dir + "/server.ext";
    Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         caKey, "-out", ca.caPem, "-subj", "/CN=Pelmora Test CA", "-days", "2"}, nullptr, true);
    Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         ca.serverKey, "-out", csr, "-subj", std::string("/CN=") + PLM_WEB_HOST}, nullptr, true);
    WriteFile(ext, std::string("subjectAltName=DNS:") + PLM_WEB_HOST + ",DNS:" + PLM_API_HOST +
                       ",DNS:mirror.pelmora.test\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    Run({"openssl", "x509", "-req", "-in", csr, "-CA", ca.caPem, "-CAkey", caKey, "-set_serial", "2", "-out",
         ca.serverPem, "-days", "2", "-extfile", ext}, nullptr, true);
    return ca;
}

// Pelmora.app in dir with an Info.plist for version, an executable "pelmora" (a shell script
// that runs script) and extraFiles small resource files.
inline std::string MakeBundle(const std::string& dir, const std::string& version, int extraFiles = 3,
                              const std::string& script = "exit 0") {
    const std::string app = dir + "/Pelmora.app";
    mkdir(app.c_str(), 0755);
    mkdir((app + "/Contents").c_str(), 0755);
    mkdir((app + "/Contents/MacOS").c_str(), 0755);
    mkdir((app + "/Contents/Resources").c_str(), 0755);
    WriteFile(app + "/Contents/Info.plist",
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>CFBundleExecutable</key>\n\t<string>pelmora</string>\n"
                          "\t<key>CFBundleIdentifier</key>\n\t<string>") +
                  PLM_BUNDLE_ID + "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>" + version +
                  "</string>\n</dict>\n</plist>\n");
    WriteFile(app + "/Contents/MacOS/pelmora", "#!/bin/sh\n" + script + "\n", 0755);
    for (int i = 0; i < extraFiles; ++i)
        WriteFile(app + "/Contents/Resources/file" + std::to_string(i) + ".txt", "resource " + std::to_string(i) + "\n");
    return app;
}

inline bool Seal(const std::string& app, const TestSigner& signer) {
    return Run({"bash", ReleaseScript(), "seal", "--bundle", app, "--cert", signer.certPem, "--key", signer.keyPem}) == 0;
}

// What tools/release.sh made: the archive, the manifest and the manifest's text.
struct TestRelease {
    std::string zip;
    std::string manifest;
    std::string manifestText;
};

inline TestRelease MakeRelease(const std::string& app, const TestSigner& signer, const std::string& url,
                               const std::string& outDir, const std::string& version = "") {
    TestRelease r{outDir + "/update.zip", outDir + "/manifest.json", ""};
    std::vector<std::string> argv{"bash", ReleaseScript(), "release", "--bundle", app, "--key", signer.keyPem,
                                  "--cert", signer.certPem, "--url", url, "--zip", r.zip, "--manifest", r.manifest};
    if (!version.empty()) {
        argv.push_back("--version");
        argv.push_back(version);
    }
    if (Run(argv) == 0) r.manifestText = ReadFile(r.manifest);
    return r;
}

// ---- Hand-made zip archives (stored entries), for archives the zip tool will not make ----

struct ZipEntry {
    std::string name;
    std::string data;      // a link's target for a link
    uint32_t mode = 0100644;  // Unix st_mode: S_IFREG, S_IFDIR or S_IFLNK with permissions
    bool encrypted = false;
    bool deflate = false;     // stored when false
    int64_t declaredSize = -1;  // the uncompressed size both headers give; -1: the data's
    uint8_t host = 3;           // the "made by" host (3 Unix)
    int64_t attributes = -1;    // the external attributes; -1: mode in the upper half
    std::string extra = {};     // the extra field, in both headers
    std::string centralExtra = {}, localExtra = {};  // more of it, in that header only
    uint16_t commentLength = 0;  // what the central header declares; no comment is written
};

inline uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// data as a raw deflate stream.
inline std::string Deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An Info-ZIP Unicode Path extra field that gives name to the entry whose header name is
// headerName (the field carries that name's CRC, which unzip checks).
inline std::string UnicodePathExtra(const std::string& headerName, const std::string& name) {
    std::string field("\x75\x70", 2);
    const size_t length = 5 + name.size();
    const uint32_t crc = Crc32(headerName);
    field += static_cast<char>(length & 0xFF);
    field += static_cast<char>(length >> 8);
    field += '\x01';
    for (int i = 0; i < 4; ++i) field += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return field + name;
}

// An ASi Unix extra field block carrying mode.
inline std::string AsiUnixExtra(uint16_t mode) {
    std::string block("\x6e\x75\x0e\x00", 4);  // id 0x756e, 14 bytes of data
    block += std::string(4, '\0');                 // CRC of the rest (not checked by unzip)
    block += static_cast<char>(mode & 0xFF);
    block += static_cast<char>(mode >> 8);
    block += std::string(8, '\0');                 // size or device, uid, gid
    return block;
}

// count: the number of entries the end record gives (its low 16 bits); -1 for the real number.
inline bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries, int64_t count = -1) {
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string body, central;
    for (const ZipEntry& e : entries) {
        const uint32_t offset = static_cast<uint32_t>(body.size()), crc = Crc32(e.data);
        const std::string stored = e.deflate ? Deflate(e.data) : e.data;
        const uint32_t csize = static_cast<uint32_t>(stored.size());
        const uint32_t size = e.declaredSize >= 0 ? static_cast<uint32_t>(e.declaredSize)
                                                  : static_cast<uint32_t>(e.data.size());
        const uint32_t flags = e.encrypted ? 1 : 0, method = e.deflate ? 8 : 0;
        const std::string localExtra = e.extra + e.localExtra, centralExtra = e.extra + e.centralExtra;
        body += std::string("PK\x03\x04", 4);
        le(body, 20, 2); le(body, flags, 2); le(body, method, 2); le(body, 0, 2); le(body, 0x21, 2);
        le(body, crc, 4); le(body, csize, 4); le(body, size, 4);
        le(body, static_cast<uint32_t>(e.name.size()), 2); le(body, static_cast<uint32_t>(localExtra.size()), 2);
        body += e.name + localExtra + stored;
        central += std::string("PK\x01\x02", 4);
        le(central, static_cast<uint32_t>(e.host) << 8 | 0x1E, 2);  // version 3.0
        le(central, 20, 2); le(central, flags, 2); le(central, method, 2); le(central, 0, 2); le(central, 0x21, 2);
        le(central, crc, 4); le(central, csize, 4); le(central, size, 4);
        le(central, static_cast<uint32_t>(e.name.size()), 2); le(central, static_cast<uint32_t>(centralExtra.size()), 2);
        le(central, e.commentLength, 2); le(central, 0, 2); le(central, 0, 2);
        le(central, e.attributes >= 0 ? static_cast<uint32_t>(e.attributes) : e.mode << 16, 4);
        le(central, offset, 4);
        central += e.name + centralExtra;
    }
    std::string end = std::string("PK\x05\x06", 4);
    le(end, 0, 2); le(end, 0, 2);
    const uint32_t counted = static_cast<uint32_t>(count >= 0 ? count : static_cast<int64_t>(entries.size()));
    le(end, counted, 2); le(end, counted, 2);
    le(end, static_cast<uint32_t>(central.size()), 4); le(end, static_cast<uint32_t>(body.size()), 4); le(end, 0, 2);
    return WriteFile(path, body + central + end);
}

// ---- Loopback HTTPS server ----

// One accepted connection; handlers write the response through it.
struct HttpsTestConnection {
    SSL* ssl = nullptr;
    const std::atomic<bool>* stopping = nullptr;
    std::atomic<uint64_t>* bytesSent = nullptr;

    bool Send(const std::string& data) {
        size_t at = 0;
        while (at < data.size()) {
            int n = SSL_write(ssl, data.data() + at, static_cast<int>(data.size() - at));
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        *bytesSent += data.size();
        return true;
    }
    // Waits until the server stops, at most limit.
    void Stall(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!stopping->load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

using HttpsTestHandler = std::function<void(HttpsTestConnection&)>;

inline std::string HttpResponse(int status, const std::string& body, const std::string& extraHeaders = "",
                                bool announceLength = true) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + extraHeaders;
    if (announceLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// A TCP socket listening on 127.0.0.1 at a port the system picks: fd (set even when a later
// step fails) and port; false on failure.
inline bool ListenOnLoopback(int& fd, int& port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    port = ntohs(addr.sin_port);
    return true;
}

// CURLOPT_CONNECT_TO entries sending the configured hosts' port hostPort to port on loopback.
inline std::vector<std::string> ConnectToLoopback(int hostPort, int port) {
    const std::string to = ":" + std::to_string(hostPort) + ":127.0.0.1:" + std::to_string(port);
    return {std::string(PLM_WEB_HOST) + to, std::string(PLM_API_HOST) + to, "mirror.pelmora.test" + to};
}

// Routes: exact request paths to handlers; anything else gets 404.
struct HttpsTestServer {
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<int> requests{0};
    std::atomic<int> finished{0};  // requests whose handler has returned; bytesSent holds all they sent
    std::mutex mutex;
    std::map<std::string, HttpsTestHandler> routes;
    std::vector<std::string> paths;  // request paths, in order
    std::vector<std::thread> threads;
    std::thread acceptor;

    bool Start(const TestCa& ca) {
        signal(SIGPIPE, SIG_IGN);
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, ca.serverPem.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, ca.serverKey.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        if (!ListenOnLoopback(listenFd, port)) return false;
        acceptor = std::thread([this] { AcceptLoop(); });
        return true;
    }

    void Route(const std::string& path, HttpsTestHandler handler) {
        std::lock_guard<std::mutex> lock(mutex);
        routes[path] = std::move(handler);
    }
    void Serve(const std::string& path, const std::string& body) {
        Route(path, [body](HttpsTestConnection& c) { c.Send(HttpResponse(200, body)); });
    }
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> lock(mutex);
        return paths;
    }

    // CURLOPT_CONNECT_TO entries sending the configured hosts here.
    std::vector<std::string> ConnectTo() const { return ConnectToLoopback(443, port); }

    void Stop() {
        stopping.store(true);
        if (acceptor.joinable()) acceptor.join();
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            running.swap(threads);
        }
        for (std::thread& t : running) t.join();
        if (listenFd >= 0) close(listenFd);
        listenFd = -1;
        if (ctx) SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    ~HttpsTestServer() { Stop(); }

private:
    void AcceptLoop() {
        while (!stopping.load()) {
            pollfd p{listenFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex);
            threads.emplace_back([this, fd] { Handle(fd); });
        }
    }

    void Handle(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        std::string request;
        if (SSL_accept(ssl) == 1) {
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
        }
        const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
            HttpsTestHandler handler;
            {
                std::lock_guard<std::mutex> lock(mutex);
                paths.push_back(path);
                auto it = routes.find(path);
                if (it != routes.end()) handler = it->second;
            }
            ++requests;
            HttpsTestConnection c{ssl, &stopping, &bytesSent};
            if (handler) handler(c);
            else c.Send(HttpResponse(404, "not found"));
            SSL_shutdown(ssl);
            ++finished;
        }
        SSL_free(ssl);
        close(fd);
    }
};

// A plain-HTTP server on loopback that answers every request with 200 and body, and counts the
// requests it gets. ConnectTo() sends the configured hosts' port 80 here.
struct PlainHttpTestServer {
    int listenFd = -1;
    int port = 0;
    std::string body;
    std::atomic<bool> stopping{false};
    std::atomic<int> requests{0};
    std::thread acceptor;

    bool Start() {
        if (!ListenOnLoopback(listenFd, port)) return false;
        acceptor = std::thread([this] {
            while (!stopping.load()) {
                pollfd p{listenFd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                ++requests;
                std::string request;
                char buf[4096];
                pollfd in{fd, POLLIN, 0};
                while (request.find("\r\n\r\n") == std::string::npos && poll(&in, 1, 1000) > 0) {
                    const ssize_t n = read(fd, buf, sizeof buf);
                    if (n <= 0) break;
                    request.append(buf, static_cast<size_t>(n));
                }
                const std::string response = HttpResponse(200, body);
                (void)!send(fd, response.data(), response.size(), MSG_NOSIGNAL);
                close(fd);
            }
        });
        return true;
    }

    std::vector<std::string> ConnectTo() const { return ConnectToLoopback(80, port); }

    void Stop() {
        stopping.store(true);
        if (acceptor.joinable()) acceptor.join();
        if (listenFd >= 0) close(listenFd);
        listenFd = -1;
    }
    ~PlainHttpTestServer() { Stop(); }
};

}  // namespace updatetest
