// IPC transport: one-way requests from panel and editor processes to the main process over a
// Unix-domain stream socket in the data folder (or a /tmp name when that path is too long).
// One request per connection: command, "|", argument, at most 511 bytes in all; the client ends
// it by shutting down its write side, and the server closes the connection once handled.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

struct sockaddr_un;

// The longest request, separator included.
constexpr size_t kIpcMaxRequestBytes = 511;

// Starts the server thread (main process only); true when it runs. A second call returns true.
bool MacStartIpcServer();
// Stops and joins the server and removes the socket file; nothing when it never started.
void MacStopIpcServer();
// The server was started and not yet stopped. Any thread.
bool MacIpcAvailable();
// Sends one request and waits (at most about three seconds) for the server to be done with it.
// Every failure is silent; a request that does not fit is not sent.
void SendIPCMessage(const std::string& command, const std::string& argument);
// How a request that must not be lost fared: handed over (the server read it and closed the
// connection), too long for one request, no server listening before the wait ran out, or a
// server that refused it or did not answer.
enum class IpcDelivery { kDelivered, kTooLong, kNoServer, kNotAnswered };
// Sends one request as SendIPCMessage does, but retries the connection for up to serverWait
// while no server listens yet (a main process still starting), and tells how it went.
IpcDelivery SendIPCMessageWaitingForServer(const std::string& command, const std::string& argument,
                                           std::chrono::milliseconds serverWait);
// The peer check of both ends: the peer runs as our effective user and from our executable.
// A socket whose peer cannot be told is refused.
bool PeerIsUs(int fd);
// (ExecutablePathOf, the executable path of a process, is in platform/mac/MacInputTap.h.)

// The socket path for a data folder: dataDir + "/ipc.sock" when shorter than 104 bytes, else
// "/tmp/plm-<uid>-<hash of dataDir>.sock" when that is, else "" (no IPC at all).
std::string IpcSocketPathFor(const std::string& dataDir, unsigned uid);
// A zeroed AF_UNIX address holding the path for MacDataDir() and our real user id; false when
// there is no path. Server and clients pass sizeof(sockaddr_un) to bind and connect.
bool FillAddress(sockaddr_un& address);
// command + "|" + argument; nullopt when longer than kIpcMaxRequestBytes.
std::optional<std::string> BuildIpcRequest(const std::string& command, const std::string& argument);
// Splits a received request at its first "|": the argument keeps any later "|". false (drop the
// request) when there is no "|" or the request is longer than kIpcMaxRequestBytes.
bool SplitIpcRequest(const std::string& request, std::string& command, std::string& argument);
// Hands one request to its handler: "timelineAck" to MacHandleTimelineAck, every other command
// to HandleIpcCommand. Never throws.
void DispatchIpcRequest(const std::string& command, const std::string& argument);
// The server thread's body: one connection at a time while the server runs.
void ServerLoop();
