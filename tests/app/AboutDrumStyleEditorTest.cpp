// The about box: its content and its modal showing from the main window.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "AppTestSupport.h"
#include "app/AboutDrumStyleEditor.h"

namespace {

// A label where the design put it; its height may grow downward to hold the
// substitute font.
void CheckDesignedGeometry(const QLabel* label, const QRect& designed) {
  QCOMPARE(label->geometry().topLeft(), designed.topLeft());
  QCOMPARE(label->width(), designed.width());
  QVERIFY(label->height() >= designed.height());
}

}  // namespace

class TAboutDrumStyleEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void aboutBoxHasItsDesignedContent();
  void aboutButtonShowsTheBoxModally_data();
  void aboutButtonShowsTheBoxModally();
};

// Checks the box's fixed size, title and fonts, each label's text and place, and the six lines of
// the disabled memo.
void TAboutDrumStyleEditorTest::aboutBoxHasItsDesignedContent() {
  TAboutDrumStyleEditorForm about;
  QCOMPARE(about.windowTitle(), QString::fromUtf8("关于《鼓点编辑器》"));
  QCOMPARE(about.size(), QSize(299, 192));
  // Equal minimum and maximum sizes keep the box from being resized.
  QCOMPARE(about.minimumSize(), about.maximumSize());
  QVERIFY(!(about.windowFlags() & Qt::WindowMinMaxButtonsHint));
  QCOMPARE(about.font().pixelSize(), 12);
  // The box carries no push button at all.
  QVERIFY(about.findChildren<QPushButton*>().isEmpty());

  CheckDesignedGeometry(about.Label1, QRect(16, 16, 178, 19));
  QCOMPARE(about.Label1->text(), QString::fromUtf8("Velmora鼓点编辑器"));
  QCOMPARE(about.Label1->font().pixelSize(), 19);
  QVERIFY(about.Label1->font().bold());
  CheckDesignedGeometry(about.Label2, QRect(16, 48, 150, 12));
  QCOMPARE(about.Label2->text(), QString::fromUtf8("Velmora Drum Style Editor"));
  CheckDesignedGeometry(about.Label3, QRect(16, 64, 72, 12));
  QCOMPARE(about.Label3->text(), QString::fromUtf8("Version 1.05"));
  CheckDesignedGeometry(about.Label4, QRect(16, 80, 222, 12));
  // Only that the fourth label's text is not empty is checked.
  QVERIFY(!about.Label4->text().isEmpty());

  QCOMPARE(about.Memo1->geometry(), QRect(8, 104, 281, 81));
  QVERIFY(!about.Memo1->isEnabled());
  const QStringList lines = about.Memo1->toPlainText().split('\n');
  QCOMPARE(lines.size(), 6);
  QVERIFY(lines[3].contains(QString::fromUtf8("意见和建议")));
  QVERIFY(lines[4].startsWith("HomePage:"));
  QVERIFY(lines[5].startsWith("email:"));
}

// Two rows: in one the box is set with SetAboutForm, in the other none is set, so the window makes
// its own.
void TAboutDrumStyleEditorTest::aboutButtonShowsTheBoxModally_data() {
  QTest::addColumn<bool>("handed");
  QTest::newRow("the box handed to the window") << true;
  QTest::newRow("a box of the window's own") << false;
}

void TAboutDrumStyleEditorTest::aboutButtonShowsTheBoxModally() {
  QFETCH(bool, handed);
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  // Parented to the window, so it counts among the window's children in the last check whether it
  // was set or not.
  TAboutDrumStyleEditorForm handedBox(&form);
  if (handed) form.SetAboutForm(&handedBox);
  bool wasModal = false;
  bool wasHanded = false;
  // A modal box's event loop keeps mouseClick from returning until the box closes, so the box is
  // inspected and closed from this timer, which runs in that loop. If no modal about box is active
  // after 100 ms, nothing is recorded and wasModal stays false.
  QTimer::singleShot(100, &form, [&] {
    auto* shown = qobject_cast<TAboutDrumStyleEditorForm*>(QApplication::activeModalWidget());
    if (shown == nullptr) return;
    wasModal = shown->isVisible() && shown->isModal();
    wasHanded = shown == &handedBox;
    shown->close();
  });
  QTest::mouseClick(form.Controls().AboutButton, Qt::LeftButton);
  QVERIFY(wasModal);
  QCOMPARE(wasHanded, handed);
  // Closing only hides the handed box; it must not stay on screen after the click returns.
  QVERIFY(!handedBox.isVisible());
  // A box of the window's own goes once it is closed.
  QCOMPARE(form.findChildren<TAboutDrumStyleEditorForm*>(), QList{&handedBox});
}

QTEST_MAIN(TAboutDrumStyleEditorTest)
#include "AboutDrumStyleEditorTest.moc"
