#pragma once
// The message a failed save of DrumStyles.cfg shows: the file and the reason.

struct TSaveResult;
class QWidget;
class TEditorServices;

void ShowSaveFailure(const TEditorServices& services, QWidget* parent, const TSaveResult& result);
