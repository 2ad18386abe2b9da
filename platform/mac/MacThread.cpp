// Thread names and the latency hint, the same for the app and the tests (names show up in a
// debugger). There is no quality-of-service class on Linux; a timer slack of 1 ns keeps the
// engine threads' timed waits from being batched late.
#include <pthread.h>
#include <sys/prctl.h>

#include <string>

#include "platform/mac/MacInput.h"

namespace {

// Linux keeps 15 bytes of a thread name: longer names keep their first 15 bytes, cut back
// to a whole UTF-8 character.
std::string ShortThreadName(const char* name) {
    std::string s(name ? name : "");
    if (s.size() <= 15) return s;
    size_t n = 15;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

void PlatformNameCurrentThread(const char* name) {
    pthread_setname_np(pthread_self(), ShortThreadName(name).c_str());
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}
