/*
 * Asks whether to save unsaved drum styles before the main window closes. ListedDrumStyles formats
 * the names and is shared with the recovery question. SaveQuestionText wraps that list in the
 * close question, and AskSaveBeforeClose shows it in a placed three-button box and maps the
 * clicked button to a TSaveAnswer.
 */
#include "app/SaveQuestion.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "app/MessageBoxPlacement.h"
#include "app/PlainMessage.h"

QString ListedDrumStyles(const QStringList& items) {
  QString text;
  // With 15 items and a limit of 12, the first 12 are listed one per line and a last line counts
  // the other 3. With 12 or fewer items there is no count line, and an empty list gives empty
  // text.
  const qsizetype listed = std::min<qsizetype>(items.size(), kSaveQuestionListedItems);
  for (qsizetype i = 0; i < listed; ++i) text += QStringLiteral("\n") + items[i];
  if (items.size() > listed) text += QStringLiteral("\n……另有%1个鼓点").arg(items.size() - listed);
  return text;
}

QString SaveQuestionText(const QStringList& items) {
  QString text = QStringLiteral("下列鼓点的修改尚未保存到鼓点文件DrumStyles.cfg：\n");
  text += ListedDrumStyles(items);
  text += QStringLiteral("\n\n关闭前是否保存？");
  return text;
}

TSaveAnswer AskSaveBeforeClose(QWidget* parent, const QStringList& items) {
  TPlacedMessageBox box(QMessageBox::Warning, QString::fromUtf8(kApplicationTitle),
                        SaveQuestionText(items), QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("SaveQuestion"));
  box.setTextFormat(Qt::PlainText);
  QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
  QPushButton* dontSave = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  save->setObjectName(QStringLiteral("SaveButton"));
  dontSave->setObjectName(QStringLiteral("DontSaveButton"));
  cancel->setObjectName(QStringLiteral("CancelButton"));
  box.setDefaultButton(save);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == save) return saSave;
  // Any other outcome, the escape button included, falls through to saCancel.
  if (box.clickedButton() == dontSave) return saDontSave;
  return saCancel;
}
