/*
 * Guard wraps an output's open function so that every open first counts itself as held in the
 * shared state, then blocks while the gate is shut, and only then calls the real open. Shut and
 * Release flip the flag, and WaitForHeldOpen sleeps until the gate is shut and at least one open
 * is held. The wrapped function holds the state through a shared_ptr, so it remains valid even if
 * it outlives the gate.
 */
#include "tests/support/AudioOpenGate.h"

#include <chrono>
#include <utility>

TAudioOpenGate::TAudioOpenGate() : FState(std::make_shared<TState>()) {}

TNamedAudioOutput TAudioOpenGate::Guard(TNamedAudioOutput output) {
  return {output.Name, [state = FState, open = std::move(output.Open)](
                           const TAudioFormat& format, TAudioOutput::TRenderFn render) {
            {
              std::unique_lock lock(state->Mutex);
              ++state->Held;
              // This wakes WaitForHeldOpen, which is waiting for Held to rise.
              state->Changed.notify_all();
              // When the gate is open, this returns at once and the open goes straight through.
              state->Changed.wait(lock, [&] { return !state->Shut; });
              --state->Held;
            }
            return open(format, std::move(render));
          }};
}

void TAudioOpenGate::Shut() {
  std::lock_guard lock(FState->Mutex);
  FState->Shut = true;
}

void TAudioOpenGate::Release() {
  {
    std::lock_guard lock(FState->Mutex);
    FState->Shut = false;
  }
  // Notifying after the lock is dropped lets the woken opens take the mutex immediately.
  FState->Changed.notify_all();
}

bool TAudioOpenGate::WaitForHeldOpen() {
  std::unique_lock lock(FState->Mutex);
  return FState->Changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return FState->Shut && FState->Held > 0; });
}

int TAudioOpenGate::Held() const {
  std::lock_guard lock(FState->Mutex);
  return FState->Held;
}
