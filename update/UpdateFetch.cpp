#include "update/UpdateFetch.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "update/UpdateSettings.h"

namespace {

// One transfer's state; the callbacks run on the calling thread inside curl_easy_perform.
struct PLMUpdateFetch {
    uint64_t maxBytes = 0;
    uint64_t received = 0;
    uint64_t expected = 0;
    FILE* file = nullptr;
    std::string body;
    std::atomic<bool> failed{false};
    const UpdateProgressFn* progress = nullptr;
    double lastProgress = 0;
    bool responseChecked = false;
    double lastActivity = 0;  // when the last header line or body bytes arrived
    CURL* curl = nullptr;
};

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Status 200 with an announced length that is unknown, not positive, or within the limit.
bool AcceptResponse(PLMUpdateFetch& f) {
    f.responseChecked = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(f.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(f.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status != 200) return false;
    if (length > 0 && static_cast<uint64_t>(length) > f.maxBytes) return false;
    f.expected = length > 0 ? static_cast<uint64_t>(length) : 0;
    return true;
}

bool Store(PLMUpdateFetch& f, const char* data, size_t n) {
    if (!f.file) {
        f.body.append(data, n);
        return true;
    }
    return std::fwrite(data, 1, n, f.file) == n;
}

bool ReportProgress(PLMUpdateFetch& f) {
    if (!f.progress || !*f.progress) return true;
    const double now = NowSeconds();
    const bool complete = f.expected != 0 && f.received >= f.expected;
    if (!complete && f.lastProgress != 0 && now - f.lastProgress < 0.1) return true;
    f.lastProgress = now;
    return (*f.progress)(f.received, f.expected);
}

size_t OnHeader(char*, size_t size, size_t count, void* user) {
    static_cast<PLMUpdateFetch*>(user)->lastActivity = NowSeconds();
    return size * count;
}

// Called about once a second, and whenever data moves: 10 s without any ends the transfer.
int OnTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& f = *static_cast<PLMUpdateFetch*>(user);
    return NowSeconds() - f.lastActivity > kUpdateIdleTimeoutSeconds ? 1 : 0;
}

// Returning anything but n ends the transfer as a write error.
size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto& f = *static_cast<PLMUpdateFetch*>(user);
    const size_t n = size * count;
    f.lastActivity = NowSeconds();
    try {
        if (f.failed.load()) return 0;
        if (!f.responseChecked && !AcceptResponse(f)) {
            f.failed.store(true);
            return 0;
        }
        f.received += n;
        if (f.received > f.maxBytes || !Store(f, data, n) || !ReportProgress(f)) {
            f.failed.store(true);
            return 0;
        }
        return n;
    } catch (...) {
        f.failed.store(true);
        return 0;
    }
}

// A download may run for many minutes while the UI thread starts children: the socket is
// close-on-exec.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool IsParsableUrl(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return false;
    const bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(handle);
    return ok;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool HttpsGet(const std::string& url, uint64_t maxBytes, FILE* file, const UpdateProgressFn* progress,
              std::string& body) {
    body.clear();
    if (url.compare(0, 8, "https://") != 0 || !IsParsableUrl(url)) return false;
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    PLMUpdateFetch f;
    f.maxBytes = maxBytes;
    f.file = file;
    f.progress = progress;
    f.curl = curl;

    const UpdateTrust trust = CurrentUpdateTrust();
    curl_slist* connectTo = nullptr;
    for (const std::string& entry : trust.connectTo) connectTo = curl_slist_append(connectTo, entry.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, trust.caFile.c_str());
    if (connectTo) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUpdateUserAgent);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    // The idle time-out: connecting (TLS included), and then any 10 s without a header line or
    // body bytes, end the transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kUpdateIdleTimeoutSeconds);
    f.lastActivity = NowSeconds();
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTick);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &f);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, file ? kUpdateFileTimeoutSeconds : kUpdateMemoryTimeoutSeconds);
    // An announced length above the limit is refused before any byte of the body.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f);

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) f.failed.store(true);
    // A response without a body never reached the data callback.
    if (!f.failed.load() && !f.responseChecked && !AcceptResponse(f)) f.failed.store(true);
    curl_easy_cleanup(curl);
    curl_slist_free_all(connectTo);

    if (f.failed.load()) return false;
    if (f.expected != 0 && f.received != f.expected) return false;
    if (!file) body = std::move(f.body);
    return true;
}
