// The main thread over Qt's event loop: posted calls, calls a worker runs
// and waits for, and a main thread that serves them while it blocks.

#include <QTest>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/EditorServices.h"
#include "app/QtMainThread.h"

class TQtMainThreadTest : public QObject {
  Q_OBJECT

 private slots:
  void postedCallsRunOnTheEventLoop();
  void synchronizeRunsOnTheMainThreadAndWaits();
  void checkSynchronizeServesAWaitingWorker();
  void synchronizeRaisesTheCallsException();
};

void TQtMainThreadTest::postedCallsRunOnTheEventLoop() {
  TEditorServices services;
  TQtMainThread mainThread(services);
  QVERIFY(mainThread.IsMainThread());
  std::atomic<int> ran{0};
  bool workerIsMain = true;
  std::thread worker([&] {
    workerIsMain = mainThread.IsMainThread();
    for (int i = 0; i < 3; ++i)
      mainThread.Post([&ran, &mainThread] {
        if (mainThread.IsMainThread()) ++ran;
      });
  });
  worker.join();
  QVERIFY(!workerIsMain);
  QCOMPARE(ran.load(), 0);
  QTRY_COMPARE(ran.load(), 3);
  QVERIFY(!mainThread.Terminated());
}

void TQtMainThreadTest::synchronizeRunsOnTheMainThreadAndWaits() {
  TEditorServices services;
  TQtMainThread mainThread(services);
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returned{false};
  const std::function<void()> call = [&] { ranOnMain = mainThread.IsMainThread(); };
  std::thread worker([&] {
    mainThread.Synchronize(call);
    returned = true;
  });
  // The worker waits until the event loop has run its call.
  QTRY_VERIFY(returned.load());
  worker.join();
  QVERIFY(ranOnMain.load());
}

void TQtMainThreadTest::checkSynchronizeServesAWaitingWorker() {
  TEditorServices services;
  TQtMainThread mainThread(services);
  int value = 0;
  const std::function<void()> call = [&] { value = 42; };
  std::thread worker([&] { mainThread.Synchronize(call); });
  // A main thread that blocks without its event loop still serves the call.
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i)
    served = mainThread.CheckSynchronize(std::chrono::milliseconds(50));
  worker.join();
  QVERIFY(served);
  QCOMPARE(value, 42);
  // Nothing waiting: a wake ends the wait without running anything.
  mainThread.WakeMainThread();
  QVERIFY(!mainThread.CheckSynchronize(std::chrono::milliseconds(5000)));
}

void TQtMainThreadTest::synchronizeRaisesTheCallsException() {
  TEditorServices services;
  TQtMainThread mainThread(services);
  const std::function<void()> call = [] { throw std::runtime_error("from the main thread"); };
  std::atomic<bool> caught{false};
  std::thread worker([&] {
    try {
      mainThread.Synchronize(call);
    } catch (const std::runtime_error& error) {
      caught = std::string(error.what()) == "from the main thread";
    }
  });
  QTRY_VERIFY(caught.load());
  worker.join();
}

QTEST_MAIN(TQtMainThreadTest)
#include "QtMainThreadTest.moc"
