#pragma once
// A PulseAudio server of the test's own, with a null sink as its default,
// on a socket in a temporary folder; PULSE_SERVER names it while it lives.

#include <sys/types.h>

#include <filesystem>
#include <string>

// Whether a server listens on the Unix socket at path and takes a client.
bool UnixSocketAccepts(const std::string& path);

class TPrivatePulseServer {
 public:
  // `shared_memory`: clients get their audio through memory shared with the
  // server, as a desktop's do; without it, through the socket. Two clients
  // in one process (a test recording what its player plays) share the
  // server's memory in a way ThreadSanitizer cannot follow.
  explicit TPrivatePulseServer(bool sharedMemory = true);
  // Kills the server if it still runs and restores PULSE_SERVER.
  ~TPrivatePulseServer();
  TPrivatePulseServer(const TPrivatePulseServer&) = delete;
  TPrivatePulseServer& operator=(const TPrivatePulseServer&) = delete;

  // The server accepts clients.
  bool Running() const;
  // Ends the server at once, as a crash would (SIGKILL), and reaps it.
  void Kill();
  // Starts the server again, on the same socket, after Kill: as a desktop
  // session restarts it. Returns once it accepts clients, or has given up.
  void Restart();
  // The socket clients connect to.
  const std::string& Socket() const { return FSocket; }
  // A log of the server's, for a failure's message.
  std::string Log() const;

 private:
  void Start();

  std::filesystem::path FDir;
  std::string FSocket;
  std::string FOldServer;
  bool FHadOldServer = false;
  bool FSharedMemory = true;
  pid_t FPid = 0;
};
