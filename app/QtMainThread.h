#pragma once
// The main thread of the program over Qt's event loop: posted calls are queued
// events, and a call another thread runs and waits for is handed over through
// a small queue that the event loop (or a main thread that waits on a worker,
// through CheckSynchronize) drains.

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "timer/MainThread.h"

class TEditorServices;

class TQtMainThread : public QObject, public TMainThread {
  Q_OBJECT

 public:
  // Constructed on the thread that runs the event loop, and handed to what
  // needs the main thread (the engine's timer). An exception that reaches
  // HandleException is shown in a message box of services.
  explicit TQtMainThread(const TEditorServices& services, QObject* parent = nullptr);
  ~TQtMainThread() override;

  void Post(std::function<void()> Call) override;
  void Synchronize(const std::function<void()>& Call) override;
  bool CheckSynchronize(std::chrono::milliseconds Timeout) override;
  void WakeMainThread() override;
  bool IsMainThread() const override;
  bool Terminated() const override;
  void HandleException(std::exception_ptr Error) override;

 private:
  // One waiting Synchronize call; lives on the waiting thread's stack.
  struct TPendingCall {
    const std::function<void()>* Call = nullptr;
    TPendingCall* Next = nullptr;
    bool Done = false;
    std::exception_ptr Error;
  };

  void RunGuarded(const std::function<void()>& Call);

  const TEditorServices& FServices;
  std::thread::id MainId;
  std::atomic<bool> Quitting{false};
  std::atomic<bool> DrainPosted{false};
  std::mutex Lock;
  std::condition_variable Changed;
  TPendingCall* First = nullptr;  // guarded by Lock
  TPendingCall* Last = nullptr;   // guarded by Lock
  bool WakeRequested = false;     // guarded by Lock
};
