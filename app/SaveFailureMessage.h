#pragma once
// The message a failed save of DrumStyles.cfg shows: the file and the reason.

struct TSaveResult;
class QWidget;

void ShowSaveFailure(QWidget* parent, const TSaveResult& result);
