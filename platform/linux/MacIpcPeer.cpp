// SO_PEERCRED stands in for getpeereid and LOCAL_PEERPID: the kernel records the credentials of
// the connecting (or listening) process when the connection is made.
#include "platform/mac/MacIpcPeer.h"

#include <sys/socket.h>

bool MacSocketPeer(int fd, unsigned& uid, int& pid) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    uid = cred.uid;
    pid = cred.pid;
    return true;
}
