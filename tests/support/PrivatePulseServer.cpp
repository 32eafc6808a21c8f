/*
 * Runs a private pulseaudio for one test process, in a temporary folder named after the process
 * id, with a null sink as default sink and an anonymous native-protocol socket. The constructor
 * writes the config, starts the server and points PULSE_SERVER at its socket. Start forks and
 * execs the server with its own environment and polls the socket until it accepts. Kill and
 * Restart use FPid, which is 0 whenever no server process is known, and the destructor restores
 * PULSE_SERVER, kills the server and removes the folder.
 */
#include "tests/support/PrivatePulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/FindProgram.h"

namespace fs = std::filesystem;

TPrivatePulseServer::TPrivatePulseServer(bool sharedMemory) : FSharedMemory(sharedMemory) {
  FDir = fs::temp_directory_path() / ("velmora-pulse-" + std::to_string(getpid()));
  // Clears what an earlier process with the same id may have left.
  fs::remove_all(FDir);
  fs::create_directories(FDir / "run");
  FSocket = (FDir / "native").string();
  const fs::path config = FDir / "server.pa";
  std::ofstream(config) << "load-module module-null-sink sink_name=velmora rate=48000\n"
                        << "load-module module-native-protocol-unix socket=" << FSocket
                        << " auth-anonymous=1\n"
                        << "set-default-sink velmora\n";
  Start();
  if (const char* old = std::getenv("PULSE_SERVER")) {
    FHadOldServer = true;
    FOldServer = old;
  }
  setenv("PULSE_SERVER", ("unix:" + FSocket).c_str(), 1);
}

void TPrivatePulseServer::Restart() {
  Kill();
  Start();
}

void TPrivatePulseServer::Start() {
  const std::string configArg = (FDir / "server.pa").string();
  const std::string logPath = (FDir / "server.log").string();
  const std::string logArg = "--log-target=file:" + logPath;
  std::vector<const char*> argv{"pulseaudio",
                                "-n",
                                "-F",
                                configArg.c_str(),
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--use-pid-file=no",
                                logArg.c_str()};
  // Both shared-memory paths are turned off, so audio goes through the socket.
  if (!FSharedMemory) argv.insert(argv.end(), {"--disable-shm=yes", "--enable-memfd=no"});
  argv.push_back(nullptr);
  // Its own home and runtime folder: nothing of a desktop's server is touched.
  std::vector<std::string> envStrings{
      "HOME=" + FDir.string(), "XDG_RUNTIME_DIR=" + (FDir / "run").string(), "PATH=/usr/bin:/bin"};
  // The pointers point into envStrings, which stays alive until execve has copied them.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string program = FindProgram("pulseaudio");
  if (program.empty()) {
    // The reason goes into the log file, so Log() reports it.
    std::ofstream(logPath) << "pulseaudio is not installed (package pulseaudio)\n";
    return;
  }
  // Taken before fork, so the child can tell whether its parent already died before the death
  // signal was set.
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid < 0) {
    FPid = 0;
    return;
  }
  if (FPid == 0) {
    // Only async-signal-safe calls until exec. The server dies with the test
    // process, however that ends, and writes nowhere near the test's output:
    // a server left holding the test runner's pipe keeps the runner waiting
    // for the test forever.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent died before prctl took effect; the death signal would never come.
    if (getppid() != parent) _exit(127);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
      _exit(127);
    execve(program.c_str(), const_cast<char* const*>(argv.data()), envp.data());
    _exit(127);
  }
  // Looked for often: a test times the server's return from here.
  for (int i = 0; i < 5000 && !Running(); ++i) {
    // The child exited, so the server could not start.
    if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
      FPid = 0;  // it could not start; Log() says why
      return;
    }
    // Up to 5000 tries of 2 ms, about 10 s; if the server still does not accept, FPid stays set
    // and Running() reports false.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TPrivatePulseServer::~TPrivatePulseServer() {
  if (FHadOldServer)
    setenv("PULSE_SERVER", FOldServer.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  // PULSE_SERVER has been restored before the server is killed.
  Kill();
  std::error_code ignored;
  fs::remove_all(FDir, ignored);
}

bool UnixSocketAccepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero; the zeroed address supplies it.
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

bool TPrivatePulseServer::Running() const { return FPid != 0 && UnixSocketAccepts(FSocket); }

// Reaps the child with a blocking wait, so no zombie is left and Start can reuse the socket.
void TPrivatePulseServer::Kill() {
  if (FPid == 0) return;
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = 0;
}

std::string TPrivatePulseServer::Log() const {
  std::ostringstream log;
  log << std::ifstream(FDir / "server.log").rdbuf();
  return log.str();
}
