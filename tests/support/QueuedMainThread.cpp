/*
 * Runs calls queued from any thread on the thread that built the object, and only when that thread
 * pumps ProcessMessages or CheckSynchronize. Posted calls sit in a deque of owned functions. A
 * Synchronize caller links a request that lives on its own stack into an intrusive list, then
 * sleeps on FSyncDone until the pump marks the request done. FLock guards both queues and FWoken,
 * and FArrived wakes the pumping thread.
 */
#include "tests/support/QueuedMainThread.h"

TQueuedMainThread::TQueuedMainThread() : FMainId(std::this_thread::get_id()) {}

TQueuedMainThread::~TQueuedMainThread() {
  // Nobody may still wait for a call from a main thread that is going away.
  std::unique_lock<std::mutex> guard(FLock);
  // The lock is held here because RunSyncRequests drops it and takes it again around each call.
  RunSyncRequests(TakeSyncRequests());
}

void TQueuedMainThread::Post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FPosted.push_back(std::move(call));
  }
  FArrived.notify_all();
}

void TQueuedMainThread::Synchronize(const std::function<void()>& call) {
  // On the main thread the call runs at once, since a queued call would wait for a pump that only
  // this thread could do.
  if (IsMainThread()) {
    call();
    return;
  }
  TSyncRequest request;
  request.Call = &call;
  std::unique_lock<std::mutex> guard(FLock);
  if (FSyncTail != nullptr)
    FSyncTail->Next = &request;
  else
    FSyncHead = &request;
  FSyncTail = &request;
  FArrived.notify_all();
  // This returns only after the pump has set Done under FLock, so the request is not touched once
  // this frame ends. An exception from the call is rethrown here and does not go to
  // HandleException.
  FSyncDone.wait(guard, [&] { return request.Done; });
  if (request.Error) std::rethrow_exception(request.Error);
}

TQueuedMainThread::TSyncRequest* TQueuedMainThread::TakeSyncRequests() {
  TSyncRequest* first = FSyncHead;
  FSyncHead = FSyncTail = nullptr;
  return first;
}

// Entered and left with Lock held; the calls run without it.
void TQueuedMainThread::RunSyncRequests(TSyncRequest* first) {
  if (first == nullptr) return;
  FLock.unlock();
  for (TSyncRequest* request = first; request != nullptr;) {
    // Next is read before Done is set, because the waiter may return and free the request right
    // after.
    TSyncRequest* const next = request->Next;
    try {
      (*request->Call)();
    } catch (...) {
      request->Error = std::current_exception();
    }
    FLock.lock();
    request->Done = true;  // the waiter may return and free it from here on
    FLock.unlock();
    FSyncDone.notify_all();
    request = next;
  }
  FLock.lock();
}

bool TQueuedMainThread::CheckSynchronize(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(FLock);
  // Waits only when nothing is queued and no wake is pending; a zero timeout just polls. The
  // return value tells whether any synchronised call ran, and posted calls are left queued.
  if (FSyncHead == nullptr && !FWoken && timeout.count() > 0)
    FArrived.wait_for(guard, timeout, [this] { return FSyncHead != nullptr || FWoken; });
  FWoken = false;
  TSyncRequest* const first = TakeSyncRequests();
  RunSyncRequests(first);
  return first != nullptr;
}

void TQueuedMainThread::WakeMainThread() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWoken = true;
  }
  FArrived.notify_all();
}

bool TQueuedMainThread::IsMainThread() const { return std::this_thread::get_id() == FMainId; }

bool TQueuedMainThread::Terminated() const {
  return FQuitRequested.load(std::memory_order_acquire);
}

void TQueuedMainThread::HandleException(std::exception_ptr error) { FHandled.push_back(error); }

std::size_t TQueuedMainThread::ProcessMessages(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> guard(FLock);
  if (FPosted.empty() && FSyncHead == nullptr && wait.count() > 0)
    FArrived.wait_for(guard, wait, [this] { return !FPosted.empty() || FSyncHead != nullptr; });
  std::deque<std::function<void()>> calls;
  calls.swap(FPosted);
  TSyncRequest* const first = TakeSyncRequests();
  std::size_t ran = calls.size();
  // For example, two posted calls and one synchronised call give 3.
  for (TSyncRequest* request = first; request != nullptr; request = request->Next) ++ran;
  // The posted calls run without the lock, so they may Post again or take the lock themselves.
  guard.unlock();
  for (std::function<void()>& call : calls) {
    try {
      call();
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
  guard.lock();
  RunSyncRequests(first);
  return ran;
}

void TQueuedMainThread::Terminate() { FQuitRequested.store(true, std::memory_order_release); }

std::size_t TQueuedMainThread::PendingPosted() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FPosted.size();
}
