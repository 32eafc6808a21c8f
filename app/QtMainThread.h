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

  void Post(std::function<void()> call) override;
  void Synchronize(const std::function<void()>& call) override;
  bool CheckSynchronize(std::chrono::milliseconds timeout) override;
  void WakeMainThread() override;
  bool IsMainThread() const override;
  bool Terminated() const override;
  void HandleException(std::exception_ptr error) override;

 private:
  // One waiting Synchronize call; lives on the waiting thread's stack.
  struct TPendingCall {
    const std::function<void()>* Call = nullptr;
    TPendingCall* Next = nullptr;
    bool Done = false;
    std::exception_ptr Error;
  };

  void RunGuarded(const std::function<void()>& call);

  const TEditorServices& FServices;
  std::thread::id FMainId;
  std::atomic<bool> FQuitting{false};
  std::atomic<bool> FDrainPosted{false};
  std::mutex FLock;
  std::condition_variable FChanged;
  TPendingCall* FFirst = nullptr;  // guarded by Lock
  TPendingCall* FLast = nullptr;   // guarded by Lock
  bool FWakeRequested = false;     // guarded by Lock
};
