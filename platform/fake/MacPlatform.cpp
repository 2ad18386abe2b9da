// Placeholder fake environment until the environment layer lands.
#include "platform/mac/MacPlatform.h"

double MacDoubleClickInterval() { return 0.5; }
