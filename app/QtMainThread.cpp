/*
 * Bridges worker threads to the Qt event loop. Post queues a guarded call as an event. Synchronize
 * links a TPendingCall held on the caller's stack into a locked list, posts a drain event if none
 * is pending, and blocks until CheckSynchronize has run the call and marked it done. A main thread
 * waiting on a worker can also call CheckSynchronize directly, waiting up to a timeout for calls
 * or a wake request.
 */
#include "app/QtMainThread.h"

#include <QCoreApplication>

#include "app/EditorServices.h"

TQtMainThread::TQtMainThread(const TEditorServices& services, QObject* parent)
    : QObject(parent), FServices(services), FMainId(std::this_thread::get_id()) {
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { FQuitting = true; });
}

TQtMainThread::~TQtMainThread() = default;

void TQtMainThread::RunGuarded(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TQtMainThread::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(
      this, [this, call = std::move(call)] { RunGuarded(call); }, Qt::QueuedConnection);
}

void TQtMainThread::Synchronize(const std::function<void()>& call) {
  if (IsMainThread()) {
    // On the main thread the call runs at once; queuing it would deadlock, since the drain could
    // never run while this thread waits.
    call();
    return;
  }
  TPendingCall pending;
  pending.Call = &call;
  {
    // Appends at the tail: to FFirst when the list is empty, else to the last entry's Next.
    std::lock_guard<std::mutex> guard(FLock);
    (FLast != nullptr ? FLast->Next : FFirst) = &pending;
    FLast = &pending;
  }
  FChanged.notify_all();
  // One drain event at a time is enough: it runs every call queued by then.
  if (!FDrainPosted.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          FDrainPosted = false;
          // Cleared before draining, so a call queued during the drain posts a fresh event.
          CheckSynchronize(std::chrono::milliseconds(0));
        },
        Qt::QueuedConnection);
  }
  std::unique_lock<std::mutex> guard(FLock);
  FChanged.wait(guard, [&] { return pending.Done; });
  // An exception thrown by the call is rethrown here, on the calling thread.
  if (pending.Error) std::rethrow_exception(pending.Error);
}

bool TQtMainThread::CheckSynchronize(std::chrono::milliseconds timeout) {
  TPendingCall* calls = nullptr;
  {
    std::unique_lock<std::mutex> guard(FLock);
    // Waits only with a positive timeout and nothing pending; a wake request ends the wait with no
    // calls, which returns false.
    if (FFirst == nullptr && !FWakeRequested && timeout.count() > 0)
      FChanged.wait_for(guard, timeout, [this] { return FFirst != nullptr || FWakeRequested; });
    FWakeRequested = false;
    calls = FFirst;
    // The whole list is taken under the lock and run outside it, so other threads can queue while
    // these calls run.
    FFirst = FLast = nullptr;
  }
  if (calls == nullptr) return false;
  while (calls != nullptr) {
    TPendingCall* next = calls->Next;  // the waiter may go once Done is set
    std::exception_ptr error;
    try {
      (*calls->Call)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(FLock);
      calls->Error = error;
      calls->Done = true;
    }
    FChanged.notify_all();
    calls = next;
  }
  return true;
}

void TQtMainThread::WakeMainThread() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWakeRequested = true;
  }
  FChanged.notify_all();
}

bool TQtMainThread::IsMainThread() const { return std::this_thread::get_id() == FMainId; }

bool TQtMainThread::Terminated() const { return FQuitting.load(); }

void TQtMainThread::HandleException(std::exception_ptr error) {
  QString text = QStringLiteral("Unknown exception");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
  }
  FServices.ShowMessage(nullptr, text);
}
