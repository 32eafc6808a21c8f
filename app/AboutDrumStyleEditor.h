#pragma once
// The about box: program name, version, credits and terms. No behaviour of its
// own; shown modally from the main window and closed with its close box.

#include <QDialog>

class QLabel;
class QTextEdit;

class TAboutDrumStyleEditorForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutDrumStyleEditorForm(QWidget* parent = nullptr);

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QTextEdit* Memo1;

 protected:
  void showEvent(QShowEvent* event) override;
};
