#include "tests/support/QueuedMainThread.h"

TQueuedMainThread::TQueuedMainThread() : MainId(std::this_thread::get_id()) {}

TQueuedMainThread::~TQueuedMainThread() {
  // Nobody may still wait for a call from a main thread that is going away.
  std::unique_lock<std::mutex> Guard(Lock);
  RunSyncRequests(TakeSyncRequests());
}

void TQueuedMainThread::Post(std::function<void()> Call) {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Posted.push_back(std::move(Call));
  }
  Arrived.notify_all();
}

void TQueuedMainThread::Synchronize(const std::function<void()>& Call) {
  if (IsMainThread()) {
    Call();
    return;
  }
  TSyncRequest Request;
  Request.Call = &Call;
  std::unique_lock<std::mutex> Guard(Lock);
  if (SyncTail != nullptr)
    SyncTail->Next = &Request;
  else
    SyncHead = &Request;
  SyncTail = &Request;
  Arrived.notify_all();
  SyncDone.wait(Guard, [&] { return Request.Done; });
  if (Request.Error) std::rethrow_exception(Request.Error);
}

TQueuedMainThread::TSyncRequest* TQueuedMainThread::TakeSyncRequests() {
  TSyncRequest* First = SyncHead;
  SyncHead = SyncTail = nullptr;
  return First;
}

// Entered and left with Lock held; the calls run without it.
void TQueuedMainThread::RunSyncRequests(TSyncRequest* First) {
  if (First == nullptr) return;
  Lock.unlock();
  for (TSyncRequest* Request = First; Request != nullptr;) {
    TSyncRequest* const Next = Request->Next;
    try {
      (*Request->Call)();
    } catch (...) {
      Request->Error = std::current_exception();
    }
    Lock.lock();
    Request->Done = true;  // the waiter may return and free it from here on
    Lock.unlock();
    SyncDone.notify_all();
    Request = Next;
  }
  Lock.lock();
}

bool TQueuedMainThread::CheckSynchronize(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> Guard(Lock);
  if (SyncHead == nullptr && !Woken && Timeout.count() > 0)
    Arrived.wait_for(Guard, Timeout, [this] { return SyncHead != nullptr || Woken; });
  Woken = false;
  TSyncRequest* const First = TakeSyncRequests();
  RunSyncRequests(First);
  return First != nullptr;
}

void TQueuedMainThread::WakeMainThread() {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Woken = true;
  }
  Arrived.notify_all();
}

bool TQueuedMainThread::IsMainThread() const { return std::this_thread::get_id() == MainId; }

bool TQueuedMainThread::Terminated() const { return QuitRequested.load(std::memory_order_acquire); }

void TQueuedMainThread::HandleException(std::exception_ptr Error) { Handled.push_back(Error); }

std::size_t TQueuedMainThread::ProcessMessages(std::chrono::milliseconds Wait) {
  std::unique_lock<std::mutex> Guard(Lock);
  if (Posted.empty() && SyncHead == nullptr && Wait.count() > 0)
    Arrived.wait_for(Guard, Wait, [this] { return !Posted.empty() || SyncHead != nullptr; });
  std::deque<std::function<void()>> Calls;
  Calls.swap(Posted);
  TSyncRequest* const First = TakeSyncRequests();
  std::size_t Ran = Calls.size();
  for (TSyncRequest* Request = First; Request != nullptr; Request = Request->Next) ++Ran;
  Guard.unlock();
  for (std::function<void()>& Call : Calls) {
    try {
      Call();
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
  Guard.lock();
  RunSyncRequests(First);
  return Ran;
}

void TQueuedMainThread::Terminate() { QuitRequested.store(true, std::memory_order_release); }

std::size_t TQueuedMainThread::PendingPosted() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Posted.size();
}
