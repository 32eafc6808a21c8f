/*
 * Builds and asks the start-up recovery question. RecoveryQuestionText wraps the drum-style list
 * from ListedDrumStyles, which the close question also uses, in the recovery wording.
 * AskRestoreDrumStyles shows that text in a placed message box with two buttons and turns the
 * click into a TRecoveryAnswer.
 */
#include "app/RecoveryQuestion.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/MessageBoxPlacement.h"
#include "app/PlainMessage.h"
#include "app/SaveQuestion.h"

QString RecoveryQuestionText(const QStringList& items) {
  QString text = QStringLiteral("编辑器上次没有正常关闭。下列鼓点当时的修改尚未保存，可以恢复：\n");
  text += ListedDrumStyles(items);
  text += QStringLiteral(
      "\n\n恢复：这些修改回到编辑器中，仍是未保存的修改（保存鼓点后才写入DrumStyles.cfg）。"
      "\n丢弃：删除这些修改，鼓点保持DrumStyles.cfg中的样子。");
  return text;
}

TRecoveryAnswer AskRestoreDrumStyles(QWidget* parent, const QStringList& items) {
  TPlacedMessageBox box(QMessageBox::Question, QString::fromUtf8(kApplicationTitle),
                        RecoveryQuestionText(items), QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("RecoveryQuestion"));
  box.setTextFormat(Qt::PlainText);
  QPushButton* restore = box.addButton(QStringLiteral("恢复"), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(QStringLiteral("丢弃"), QMessageBox::DestructiveRole);
  restore->setObjectName(QStringLiteral("RestoreButton"));
  discard->setObjectName(QStringLiteral("DiscardButton"));
  box.setDefaultButton(restore);
  box.setEscapeButton(restore);
  box.exec();
  // Only a click on 丢弃 gives raDiscard. 恢复 is both the default and the escape button, so Enter,
  // Escape and any other way out give raRestore.
  return box.clickedButton() == discard ? raDiscard : raRestore;
}
