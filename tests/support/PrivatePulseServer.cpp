#include "tests/support/PrivatePulseServer.h"

#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace fs = std::filesystem;

PrivatePulseServer::PrivatePulseServer(bool shared_memory) : shared_memory_(shared_memory) {
  dir_ = fs::temp_directory_path() / ("velmora-pulse-" + std::to_string(getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "run");
  socket_ = (dir_ / "native").string();
  const fs::path config = dir_ / "server.pa";
  std::ofstream(config) << "load-module module-null-sink sink_name=velmora rate=48000\n"
                        << "load-module module-native-protocol-unix socket=" << socket_
                        << " auth-anonymous=1\n"
                        << "set-default-sink velmora\n";
  Start();
  if (const char* old = std::getenv("PULSE_SERVER")) {
    had_old_server_ = true;
    old_server_ = old;
  }
  setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
}

void PrivatePulseServer::Restart() {
  Kill();
  Start();
}

void PrivatePulseServer::Start() {
  const std::string config_arg = (dir_ / "server.pa").string();
  const std::string log_arg = "--log-target=file:" + (dir_ / "server.log").string();
  std::vector<const char*> argv{"pulseaudio",
                                "-n",
                                "-F",
                                config_arg.c_str(),
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--use-pid-file=no",
                                log_arg.c_str()};
  if (!shared_memory_) argv.insert(argv.end(), {"--disable-shm=yes", "--enable-memfd=no"});
  argv.push_back(nullptr);
  // Its own home and runtime folder: nothing of a desktop's server is touched.
  std::vector<std::string> env_strings{
      "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, const_cast<char* const*>(argv.data()),
                   envp.data()) != 0)
    pid_ = 0;
  // Looked for often: a test times the server's return from here.
  for (int i = 0; i < 5000 && pid_ != 0 && !Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

PrivatePulseServer::~PrivatePulseServer() {
  if (had_old_server_)
    setenv("PULSE_SERVER", old_server_.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  Kill();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

bool UnixSocketAccepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

bool PrivatePulseServer::Running() const { return pid_ != 0 && UnixSocketAccepts(socket_); }

void PrivatePulseServer::Kill() {
  if (pid_ == 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

std::string PrivatePulseServer::Log() const {
  std::ostringstream log;
  log << std::ifstream(dir_ / "server.log").rdbuf();
  return log.str();
}
