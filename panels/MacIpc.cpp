#include "panels/MacIpc.h"

// No transport in this build yet: the server never starts and sends go nowhere.
bool MacStartIpcServer() { return false; }

void MacStopIpcServer() {}

bool MacIpcAvailable() { return false; }

void SendIPCMessage(const std::string&, const std::string&) {}

bool PeerIsUs(int) { return false; }
