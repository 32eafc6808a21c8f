#include "app/EditorSettings.h"

// A new QSettings for the same organisation and application that TEditorServices::Settings uses.
QSettings EditorSettings() {
  return QSettings(QStringLiteral("velmora"), QStringLiteral("drum-editor"));
}
