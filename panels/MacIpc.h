// IPC transport: one-way requests from panel and editor processes to the main process over a
// Unix-domain stream socket in the data folder (or a /tmp name when that path is too long).
// One request per connection: command, "|", argument, at most 511 bytes in all; the client ends
// it by shutting down its write side, and the server closes the connection once handled.
#pragma once

#include <string>

// Starts the server thread (main process only); true when it runs. A second call returns true.
bool MacStartIpcServer();
// Stops and joins the server and removes the socket file; nothing when it never started.
void MacStopIpcServer();
// The server was started and not yet stopped. Any thread.
bool MacIpcAvailable();
// Sends one request and waits (at most about a second) for the server to be done with it.
// Every failure is silent.
void SendIPCMessage(const std::string& command, const std::string& argument);
// The peer check of both ends: the peer runs as our user and from our executable.
bool PeerIsUs(int fd);
// (ExecutablePathOf, the executable path of a process, is in platform/mac/MacInputTap.h.)
