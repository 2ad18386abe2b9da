// The process at the other end of a connected Unix-domain socket, as the system records it:
// the user and process that connected (seen by the server) or that listened (seen by a client).
// The peer rule built on it (same user, same executable) is PeerIsUs in panels/MacIpc.h.
#pragma once

// The peer's effective user id and process id; false (outputs untouched) when the system cannot
// tell. Any thread.
bool MacSocketPeer(int fd, unsigned& uid, int& pid);
