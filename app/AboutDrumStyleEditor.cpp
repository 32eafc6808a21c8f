/*
 * Builds the fixed-size about dialog: four labels with the program's name, English name, version
 * and credits at set pixel positions, and a disabled plain-text box holding the terms and contact
 * lines at a fixed line height. The constructor lays everything out once, and showEvent centres
 * the dialog each time it is shown, before the base class handles the event.
 */
#include "app/AboutDrumStyleEditor.h"

#include <QLabel>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

#include "app/UiFonts.h"

namespace {

// Every label is made the same way: owned by parent, named so that it can be found by object name,
// and aligned to its box's top-left corner.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(geometry);
  return label;
}

}  // namespace

TAboutDrumStyleEditorForm::TAboutDrumStyleEditorForm(QWidget* parent)
    : QDialog(parent, FixedDialogFlags(Qt::Dialog)) {
  setObjectName(QStringLiteral("AboutDrumStyleEditorForm"));
  setWindowTitle(QStringLiteral("关于《鼓点编辑器》"));
  setFont(WindowFont());
  // All geometry below is in fixed pixels; the text box starts at 104 and is 81 high, so it ends
  // at 185, inside the 192-pixel height.
  setFixedSize(299, 192);

  Label1 = MakeLabel(this, "Label1", QStringLiteral("Velmora鼓点编辑器"), QRect(16, 16, 178, 19));
  Label1->setFont(DesignFont("宋体", 19, true));
  Label2 = MakeLabel(this, "Label2", QStringLiteral("Velmora Drum Style Editor"),
                     QRect(16, 48, 150, 12));
  Label3 = MakeLabel(this, "Label3", QStringLiteral("Version 1.05"), QRect(16, 64, 72, 12));
  Label4 = MakeLabel(this, "Label4", QStringLiteral("程序设计：Velmora 开发组，2026"),
                     QRect(16, 80, 222, 12));
  for (QLabel* label : {Label1, Label2, Label3, Label4}) FitLabelToFont(*label);

  Memo1 = new QTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(8, 104, 281, 81);
  Memo1->setAcceptRichText(false);
  Memo1->setLineWrapMode(QTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->document()->setDocumentMargin(2);
  Memo1->setPlainText(
      QStringLiteral("本软件为免费软件，可自由复制和传播，\n"
                     "但不得用于商业目的，也不得修改后发布。\n"
                     "作者对使用本软件造成的损失不负任何责任。\n"
                     "欢迎您提出宝贵的意见和建议！\n"
                     "HomePage: https://velmora.example.org\n"
                     "email: editor@velmora.example.org"));
  // Lines as tight as the 12-pixel font itself, so all six fit the box as
  // designed; the CJK fonts' own line spacing is larger.
  QTextCursor cursor(Memo1->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat lines;
  lines.setLineHeight(13, QTextBlockFormat::FixedHeight);
  cursor.mergeBlockFormat(lines);
  // Disabled, so the terms take no focus, selection or typing.
  Memo1->setEnabled(false);
}

void TAboutDrumStyleEditorForm::showEvent(QShowEvent* event) {
  // Centred on every show, not only the first, and before the base handler runs.
  CentreOnScreen(*this);
  QDialog::showEvent(event);
}
