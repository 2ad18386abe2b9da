#include <gtest/gtest.h>
#include "engine/AppState.h"
TEST(Frame, Links) { SUCCEED(); }
