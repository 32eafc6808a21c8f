/*
 * Reports a failed save through the editor services' message call, with the file from result.File
 * and the reason from result.Reason, each after a line break.
 */
#include "app/SaveFailureMessage.h"

#include <QString>

#include "app/EditorServices.h"
#include "styles/DrumStyleFile.h"

void ShowSaveFailure(const TEditorServices& services, QWidget* parent, const TSaveResult& result) {
  services.ShowMessage(parent, QStringLiteral("保存下列鼓点文件时出现错误：\n") +
                                   QString::fromStdString(result.File.string()) +
                                   QStringLiteral("\n原因：") +
                                   QString::fromStdString(result.Reason));
}
