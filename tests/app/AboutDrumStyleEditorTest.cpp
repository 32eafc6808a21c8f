// The about box and the program's main-thread bridge over Qt's event loop.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "AppTestSupport.h"
#include "app/AboutDrumStyleEditor.h"
#include "app/QtMainThread.h"

class TAboutDrumStyleEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void aboutBoxHasItsDesignedContent();
  void aboutButtonShowsTheBoxModally();
  void postedCallsRunOnTheEventLoop();
  void synchronizeRunsOnTheMainThreadAndWaits();
  void checkSynchronizeServesAWaitingWorker();
  void synchronizeRaisesTheCallsException();
};

void TAboutDrumStyleEditorTest::aboutBoxHasItsDesignedContent() {
  TAboutDrumStyleEditorForm about;
  QCOMPARE(about.windowTitle(), QString::fromUtf8("关于《鼓点编辑器》"));
  QCOMPARE(about.size(), QSize(299, 192));
  QCOMPARE(about.minimumSize(), about.maximumSize());
  QVERIFY(!(about.windowFlags() & Qt::WindowMinMaxButtonsHint));
  QCOMPARE(about.font().pixelSize(), 12);
  QVERIFY(about.findChildren<QPushButton*>().isEmpty());

  QCOMPARE(about.Label1->geometry(), QRect(16, 16, 178, 19));
  QCOMPARE(about.Label1->text(), QString::fromUtf8("Velmora鼓点编辑器"));
  QCOMPARE(about.Label1->font().pixelSize(), 19);
  QVERIFY(about.Label1->font().bold());
  QCOMPARE(about.Label2->geometry(), QRect(16, 48, 150, 12));
  QCOMPARE(about.Label2->text(), QString::fromUtf8("Velmora Drum Style Editor"));
  QCOMPARE(about.Label3->geometry(), QRect(16, 64, 72, 12));
  QCOMPARE(about.Label3->text(), QString::fromUtf8("Version 1.05"));
  QCOMPARE(about.Label4->geometry(), QRect(16, 80, 222, 12));
  QVERIFY(!about.Label4->text().isEmpty());

  QCOMPARE(about.Memo1->geometry(), QRect(8, 104, 281, 81));
  QVERIFY(!about.Memo1->isEnabled());
  const QStringList lines = about.Memo1->toPlainText().split('\n');
  QCOMPARE(lines.size(), 6);
  QVERIFY(lines[3].contains(QString::fromUtf8("意见和建议")));
  QVERIFY(lines[4].startsWith("HomePage:"));
  QVERIFY(lines[5].startsWith("email:"));
}

void TAboutDrumStyleEditorTest::aboutButtonShowsTheBoxModally() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  TAboutDrumStyleEditorForm about(&form);
  AboutDrumStyleEditorForm = &about;
  bool wasModal = false;
  QTimer::singleShot(100, &about, [&] {
    wasModal = about.isVisible() && about.isModal();
    about.close();
  });
  QTest::mouseClick(form.AboutButton, Qt::LeftButton);
  AboutDrumStyleEditorForm = nullptr;
  QVERIFY(wasModal);
  QVERIFY(!about.isVisible());
}

void TAboutDrumStyleEditorTest::postedCallsRunOnTheEventLoop() {
  TQtMainThread mainThread;
  QCOMPARE(CurrentMainThread(), &mainThread);
  QVERIFY(mainThread.IsMainThread());
  std::atomic<int> ran{0};
  bool workerIsMain = true;
  std::thread worker([&] {
    workerIsMain = mainThread.IsMainThread();
    for (int i = 0; i < 3; ++i) mainThread.Post([&ran, &mainThread] {
      if (mainThread.IsMainThread()) ++ran;
    });
  });
  worker.join();
  QVERIFY(!workerIsMain);
  QCOMPARE(ran.load(), 0);
  QTRY_COMPARE(ran.load(), 3);
  QVERIFY(!mainThread.Terminated());
}

void TAboutDrumStyleEditorTest::synchronizeRunsOnTheMainThreadAndWaits() {
  TQtMainThread mainThread;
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

void TAboutDrumStyleEditorTest::checkSynchronizeServesAWaitingWorker() {
  TQtMainThread mainThread;
  int value = 0;
  const std::function<void()> call = [&] { value = 42; };
  std::thread worker([&] { mainThread.Synchronize(call); });
  // A main thread that blocks without its event loop still serves the call.
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) served = mainThread.CheckSynchronize(std::chrono::milliseconds(50));
  worker.join();
  QVERIFY(served);
  QCOMPARE(value, 42);
  // Nothing waiting: a wake ends the wait without running anything.
  mainThread.WakeMainThread();
  QVERIFY(!mainThread.CheckSynchronize(std::chrono::milliseconds(5000)));
}

void TAboutDrumStyleEditorTest::synchronizeRaisesTheCallsException() {
  TQtMainThread mainThread;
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

QTEST_MAIN(TAboutDrumStyleEditorTest)
#include "AboutDrumStyleEditorTest.moc"
