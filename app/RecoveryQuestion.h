#pragma once
// The question at start-up when the editor last ended without closing and
// left drum styles that were not saved: 恢复 (take them back as unsaved
// edits) or 丢弃 (remove the recovery file).

#include <QStringList>

class QWidget;

enum TRecoveryAnswer { raRestore, raDiscard };

// The question's text for the drum styles named by items ("3: Rock").
QString RecoveryQuestionText(const QStringList& items);

// Asks modally over parent. Escape and closing the box answer 恢复: nothing is
// lost that way, since the edits come back unsaved and the close question
// still offers 不保存.
TRecoveryAnswer AskRestoreDrumStyles(QWidget* parent, const QStringList& items);
