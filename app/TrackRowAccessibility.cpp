#include "app/TrackRowAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

#include "app/EditorControls.h"
#include "styles/PatternText.h"

namespace {

// A pattern row: the text and its caret for a screen reader to read, the
// cursor's step in words as its description.
class TPatternRowAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TPatternRowAccessible(TPatternLabel* label)
      : QAccessibleWidget(label, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text type) const override {
    switch (type) {
      case QAccessible::Value:
        return Label()->Text();
      case QAccessible::Description:
        return DescribeStep(Label()->Text(), Label()->StepCursor());
      default:
        return QAccessibleWidget::text(type);
    }
  }

  // No selection: the row is toggled step by step, never selected.
  void selection(int, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
  }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}

  int cursorPosition() const override {
    const int step = Label()->StepCursor();
    return step < 0 ? 0 : StepToCharPos(step) - 1;
  }
  void setCursorPosition(int position) override {
    const int step = CharPosToStep(position + 1);
    if (position >= 0 && step >= 0) Label()->SetStepCursor(step);
  }
  QString text(int startOffset, int endOffset) const override {
    return Label()->Text().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(Label()->Text().size()); }
  QRect characterRect(int offset) const override {
    if (offset < 0 || offset >= characterCount()) return {};
    const QPoint topLeft = Label()->mapToGlobal(QPoint(offset * kPatternCellWidth, 0));
    return {topLeft, QSize(kPatternCellWidth, TPatternLabel::kHeight)};
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint local = Label()->mapFromGlobal(point);
    if (!Label()->rect().contains(local)) return -1;
    return local.x() / kPatternCellWidth;
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

 private:
  TPatternLabel* Label() const { return static_cast<TPatternLabel*>(widget()); }
};

// A pick-list with an accessible name of its own. On Linux the toolkit
// gives a pick-list its current item as its name and leaves the label to a
// neighbouring label widget, which the track rows have none of; so the name
// says both: "第3轨 乐器：36:Bass Drum 1". Its list stays its child, and the
// toolkit's change of item still tells a screen reader to read the name anew.
class TNamedComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit TNamedComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && child->object() == Box()->view() ? 0 : -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text type) const override {
    switch (type) {
      case QAccessible::Name: {
        const QString item = Box()->currentText();
        const QString name = widget()->accessibleName();
        return item.isEmpty() ? name : name + QStringLiteral("：") + item;
      }
      case QAccessible::Value:
        return Box()->currentText();
      default:
        return QAccessibleWidget::text(type);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = Box()->isVisible() && Box()->view()->isVisible();
    return s;
  }

  QStringList actionNames() const override {
    return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action != showMenuAction() && action != pressAction()) {
      QAccessibleWidget::doAction(action);
      return;
    }
    if (Box()->view()->isVisible())
      Box()->hidePopup();
    else
      Box()->showPopup();
  }

 private:
  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* TrackRowFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TPatternLabel"))
    return new TPatternRowAccessible(static_cast<TPatternLabel*>(object));
  if (className == QLatin1String("QComboBox")) {
    auto* box = static_cast<QComboBox*>(object);
    if (!box->accessibleName().isEmpty()) return new TNamedComboBoxAccessible(box);
  }
  return nullptr;
}

}  // namespace

void InstallTrackRowAccessibility() {
  static const bool kInstalled = [] {
    QAccessible::installFactory(TrackRowFactory);
    return true;
  }();
  (void)kInstalled;
}

QString TrackControlName(int row, const QString& role) {
  return QStringLiteral("第%1轨 ").arg(row + 1) + role;
}

void NameTrackRow(int row, QCheckBox* include, QSpinBox* volume, QComboBox* instrument,
                  TPatternLabel* pattern) {
  InstallTrackRowAccessibility();
  include->setAccessibleName(TrackControlName(row, QStringLiteral("加入")));
  volume->setAccessibleName(TrackControlName(row, QStringLiteral("音量")));
  instrument->setAccessibleName(TrackControlName(row, QStringLiteral("乐器")));
  // The toolkit describes a pick-list as soon as its first item goes in, and
  // keeps that description; without a name it was its own, so it is dropped
  // for the named one.
  QAccessibleInterface* described = QAccessible::queryAccessibleInterface(instrument);
  if (described != nullptr && dynamic_cast<TNamedComboBoxAccessible*>(described) == nullptr)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(described));
  pattern->setAccessibleName(TrackControlName(row, QStringLiteral("鼓点")));
}

QString DescribeStep(const QString& text, int step) {
  const char state = PatternStepChar(text.toStdString(), step);
  if (state == '\0') return {};
  return QStringLiteral("第%1步：").arg(step + 1) +
         (state == 'X' ? QStringLiteral("击打") : QStringLiteral("休止"));
}
