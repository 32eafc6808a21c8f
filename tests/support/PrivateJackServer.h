#pragma once
// A JACK server of the test's own: jackd with the dummy driver (no sound
// card) under a name nobody else uses, made this process's default server
// through JACK_DEFAULT_SERVER. Tests run in parallel, but only one private
// server is up at a time on the machine (see ServerTurn).

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/FindProgram.h"

// libjack's messages while probing for a server that is not up yet are noise.
class TQuietJackMessages {
 public:
  TQuietJackMessages() {
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
  }
  ~TQuietJackMessages() {
    jack_set_error_function(nullptr);
    jack_set_info_function(nullptr);
  }
  TQuietJackMessages(const TQuietJackMessages&) = delete;
  TQuietJackMessages& operator=(const TQuietJackMessages&) = delete;

 private:
  static void Silent(const char*) {}
};

// A server name no other test process uses.
inline std::string UniqueJackServerName() {
  static std::atomic<int> counter{0};
  return "velmora-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Whether a client can connect to the server of that name now.
inline bool JackServerAnswers(const std::string& name) {
  TQuietJackMessages quiet;
  jack_status_t status{};
  jack_client_t* probe = jack_client_open(
      "velmora-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
      name.c_str());
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

// The machine's turn for one private server. JACK's registry of servers and
// their shared memory belong to the user, not to a server: with servers of
// parallel test processes started and killed meanwhile, a client's open now
// and then finds its server's connection closed midway, and libjack then
// aborts the process (it cancels its own thread inside a C++ frame). Each
// test waits for the one before to end its server.
class TJackServerTurn {
 public:
  TJackServerTurn()
      : FFd(open((std::filesystem::temp_directory_path() / "velmora-private-jack.lock").c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (FFd >= 0) flock(FFd, LOCK_EX);
  }
  ~TJackServerTurn() {
    if (FFd >= 0) close(FFd);  // lets the next test's server start
  }
  TJackServerTurn(const TJackServerTurn&) = delete;
  TJackServerTurn& operator=(const TJackServerTurn&) = delete;

 private:
  const int FFd;
};

class TPrivateJackServer {
 public:
  TPrivateJackServer(int rate, int period)
      : FName(UniqueJackServerName()),
        FRate(std::to_string(rate)),
        FPeriod(std::to_string(period)) {
    FLog = (std::filesystem::temp_directory_path() / (FName + ".log")).string();
    setenv("JACK_DEFAULT_SERVER", FName.c_str(), 1);
    FError = Start();
  }

  ~TPrivateJackServer() {
    Kill(SIGTERM);
    // A killed server keeps its place in JACK's registry of servers, which
    // has room for eight: the next server of the same name takes it over,
    // and leaves it when it ends properly.
    if (FKilled && Start().empty()) Kill(SIGTERM);
    unsetenv("JACK_DEFAULT_SERVER");
    RemoveLeftovers();
  }
  TPrivateJackServer(const TPrivateJackServer&) = delete;
  TPrivateJackServer& operator=(const TPrivateJackServer&) = delete;

  // Empty when the server is up; otherwise why not.
  const std::string& Error() const { return FError; }
  const std::string& Name() const { return FName; }

  // Starts the server again under its name after Kill (it takes over the
  // registry's place of a killed one); empty when it is up, else why not.
  const std::string& Restart() {
    if (FPid <= 0) {
      FError = Start();
      if (FError.empty()) FKilled = false;
    }
    return FError;
  }

  // Sends the signal and waits for the server to end (SIGKILL after 10 s).
  void Kill(int signal) {
    if (FPid <= 0) return;
    kill(FPid, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(FPid, &status, WNOHANG) != FPid) {
      if (std::chrono::steady_clock::now() > deadline) {
        signal = SIGKILL;
        kill(FPid, signal);
        waitpid(FPid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (signal == SIGKILL) FKilled = true;
    FPid = -1;
  }

 private:
  // Starts jackd and waits until a client can connect; the error, or "".
  std::string Start() {
    const std::string jackd = FindProgram("jackd");
    if (jackd.empty())
      return "jackd is not installed (Debian: apt-get install jackd2; tools/packages.txt lists it)";
    // Synchronous: a cycle's clients have all run before the next cycle
    // starts, so a capture client never reads a port while the next cycle
    // writes it.
    const char* argv[] = {jackd.c_str(),   "--no-realtime",
                          "--sync",        "-n",
                          FName.c_str(),   "-d",
                          "dummy",         "-r",
                          FRate.c_str(),   "-p",
                          FPeriod.c_str(), nullptr};
    FPid = fork();
    if (FPid < 0) return "cannot fork";
    if (FPid == 0) {
      // Ends with the test process, even one that crashes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int log = open(FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      execv(jackd.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
    // A loaded machine may take a while to bring the server up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!JackServerAnswers(FName)) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return "jackd exited at once:\n" + Log();
      }
      if (std::chrono::steady_clock::now() > deadline)
        return "jackd did not answer within 30 s:\n" + Log();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // The semaphores and sockets the server and its clients left in /dev/shm.
  void RemoveLeftovers() const {
    std::error_code ignored;
    std::filesystem::remove(FLog, ignored);
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
      const std::string file = entry.path().filename().string();
      if (file.find("_" + FName + "_") != std::string::npos)
        std::filesystem::remove(entry.path(), ignored);
    }
  }

  std::string Log() const {
    std::ifstream in(FLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const TJackServerTurn FTurn;  // first: held until everything below is gone
  const std::string FName;
  const std::string FRate;
  const std::string FPeriod;
  std::string FLog;
  std::string FError;
  pid_t FPid = -1;
  bool FKilled = false;
};
