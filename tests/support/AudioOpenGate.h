#pragma once
// Holds back the opening of an audio output, as a server slow to take up a
// new stream does, for as long as a test keeps the gate shut: so a test
// knows an open is under way, and what happens meanwhile, without timing.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "audio/AudioOutput.h"

class TAudioOpenGate {
 public:
  TAudioOpenGate();

  // `output`, whose opens wait at this gate while it is shut.
  TNamedAudioOutput Guard(TNamedAudioOutput output);
  void Shut();
  // Lets the opens waiting and those to come through.
  void Release();
  // Waits until an open waits at the shut gate; false after a generous
  // deadline (a hang guard: no open came).
  bool WaitForHeldOpen();
  // How many opens wait at the gate now.
  int Held() const;

 private:
  struct TState {
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    bool Shut = false;
    int Held = 0;
  };
  std::shared_ptr<TState> FState;
};
