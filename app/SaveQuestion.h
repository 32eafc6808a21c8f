#pragma once
// The question the main window asks before it closes with drum styles that
// are not saved: 保存 (save them), 不保存 (close without saving) or 取消 (stay
// open).

#include <QStringList>

class QWidget;

enum TSaveAnswer { saSave, saDontSave, saCancel };

// How many drum styles the question names one by one; the rest are counted.
inline constexpr int kSaveQuestionListedItems = 12;

// The drum styles named by items, one per line after a line break each, the
// first kSaveQuestionListedItems by name and the rest counted.
QString ListedDrumStyles(const QStringList& items);

// The question's text for the drum styles named by items, as the list shows
// them ("3: Rock").
QString SaveQuestionText(const QStringList& items);

// Asks modally over parent; Escape and closing the box answer 取消.
TSaveAnswer AskSaveBeforeClose(QWidget* parent, const QStringList& items);
