// Portable synthesis rules on top of the posting primitives.
#include "platform/mac/MacInput.h"

#include "platform/mac/MacPlatform.h"

void PlatformMouseButtonUp(int button) { MacMouseButton(button, false, 1); }

double PlatformDoubleClickSeconds() { return MacDoubleClickInterval(); }
