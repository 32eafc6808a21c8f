#include "tests/support/AudioOpenGate.h"

#include <chrono>
#include <utility>

AudioOpenGate::AudioOpenGate() : state_(std::make_shared<State>()) {}

NamedAudioOutput AudioOpenGate::Guard(NamedAudioOutput output) {
  return {output.Name, [state = state_, open = std::move(output.Open)](
                           const AudioFormat& format, AudioOutput::RenderFn render) {
            {
              std::unique_lock lock(state->Mutex);
              ++state->Held;
              state->Changed.notify_all();
              state->Changed.wait(lock, [&] { return !state->Shut; });
              --state->Held;
            }
            return open(format, std::move(render));
          }};
}

void AudioOpenGate::Shut() {
  std::lock_guard lock(state_->Mutex);
  state_->Shut = true;
}

void AudioOpenGate::Release() {
  {
    std::lock_guard lock(state_->Mutex);
    state_->Shut = false;
  }
  state_->Changed.notify_all();
}

bool AudioOpenGate::WaitForHeldOpen() {
  std::unique_lock lock(state_->Mutex);
  return state_->Changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return state_->Shut && state_->Held > 0; });
}

int AudioOpenGate::Held() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Held;
}
