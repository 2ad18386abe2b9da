#include "app/Webview.h"

#include <cstdio>
#include <exception>

bool WebviewSafeCall(const char* where, const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Pelmora: %s failed: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "Pelmora: %s failed with an unknown exception\n", where);
    }
    return false;
}
