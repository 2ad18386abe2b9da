// Test double of the socket peer query: every socket reports the scripted peer.
#pragma once

#include "platform/mac/MacIpcPeer.h"

// MacSocketPeer answers uid and pid for every socket from now on.
void FakeSetSocketPeer(unsigned uid, int pid);
// MacSocketPeer fails (the default).
void FakeClearSocketPeer();
