#include "platform/linux/LinuxScreenOrigin.h"

#include <X11/extensions/Xrandr.h>

#include <vector>

#include "platform/mac/MacPlatform.h"

void LinuxScreenOrigin(Display* display, int& x, int& y) {
    x = y = 0;
    int eventBase = 0, errorBase = 0;
    if (!display || !XRRQueryExtension(display, &eventBase, &errorBase)) return;
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) return;
    const RROutput primary = XRRGetOutputPrimary(display, root);
    std::vector<ScreenOutput> outputs;
    for (int i = 0; i < resources->noutput; ++i) {
        ScreenOutput out;
        out.primary = primary != None && resources->outputs[i] == primary;
        if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i])) {
            // An output without a CRTC is switched off.
            if (info->crtc != None) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                    out.lit = crtc->mode != None;
                    out.x = crtc->x;
                    out.y = crtc->y;
                    XRRFreeCrtcInfo(crtc);
                }
            }
            XRRFreeOutputInfo(info);
        }
        outputs.push_back(out);
    }
    XRRFreeScreenResources(resources);
    ScreenOriginOf(outputs, x, y);
}
