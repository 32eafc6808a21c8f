#include "app/QtMainThread.h"

#include <QCoreApplication>

#include "app/EditorServices.h"

TQtMainThread::TQtMainThread(const TEditorServices& services, QObject* parent)
    : QObject(parent), FServices(services), MainId(std::this_thread::get_id()) {
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { Quitting = true; });
}

TQtMainThread::~TQtMainThread() = default;

void TQtMainThread::RunGuarded(const std::function<void()>& Call) {
  try {
    Call();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TQtMainThread::Post(std::function<void()> Call) {
  QMetaObject::invokeMethod(
      this, [this, Call = std::move(Call)] { RunGuarded(Call); }, Qt::QueuedConnection);
}

void TQtMainThread::Synchronize(const std::function<void()>& Call) {
  if (IsMainThread()) {
    Call();
    return;
  }
  TPendingCall pending;
  pending.Call = &Call;
  {
    std::lock_guard<std::mutex> guard(Lock);
    (Last != nullptr ? Last->Next : First) = &pending;
    Last = &pending;
  }
  Changed.notify_all();
  // One drain event at a time is enough: it runs every call queued by then.
  if (!DrainPosted.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          DrainPosted = false;
          CheckSynchronize(std::chrono::milliseconds(0));
        },
        Qt::QueuedConnection);
  }
  std::unique_lock<std::mutex> guard(Lock);
  Changed.wait(guard, [&] { return pending.Done; });
  if (pending.Error) std::rethrow_exception(pending.Error);
}

bool TQtMainThread::CheckSynchronize(std::chrono::milliseconds Timeout) {
  TPendingCall* calls = nullptr;
  {
    std::unique_lock<std::mutex> guard(Lock);
    if (First == nullptr && !WakeRequested && Timeout.count() > 0)
      Changed.wait_for(guard, Timeout, [this] { return First != nullptr || WakeRequested; });
    WakeRequested = false;
    calls = First;
    First = Last = nullptr;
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
      std::lock_guard<std::mutex> guard(Lock);
      calls->Error = error;
      calls->Done = true;
    }
    Changed.notify_all();
    calls = next;
  }
  return true;
}

void TQtMainThread::WakeMainThread() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    WakeRequested = true;
  }
  Changed.notify_all();
}

bool TQtMainThread::IsMainThread() const { return std::this_thread::get_id() == MainId; }

bool TQtMainThread::Terminated() const { return Quitting.load(); }

void TQtMainThread::HandleException(std::exception_ptr Error) {
  QString text = QStringLiteral("Unknown exception");
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
  }
  FServices.ShowMessage(nullptr, text);
}
