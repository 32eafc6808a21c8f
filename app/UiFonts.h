#pragma once
// The fonts the windows' layout is measured in, and the Debian fonts that
// stand in for them (fonts-wqy-zenhei, fonts-liberation).

#include <QFont>

class QLabel;
class QWidget;

// Maps "宋体", "Courier New" and "Arial" onto installed fonts. Idempotent.
void InstallFontSubstitutes();

// A font of the given family, height in pixels and weight, with the
// substitutes in place.
QFont DesignFont(const char* family, int pixelHeight, bool bold = false);

// "宋体", 12 pixels: the font of both windows.
QFont WindowFont();

// Grows label downward, never moving its top, to the height its font needs.
// The designed heights are the cell of the font the layout is measured in; a
// substitute may reach further below the baseline, and a label clips what
// falls outside it.
void FitLabelToFont(QLabel& label);

// Puts w at its designed size in the middle of the screen it is on.
void CentreOnScreen(QWidget& w);

// Window flags of a fixed dialog border: title and close box only.
Qt::WindowFlags FixedDialogFlags(Qt::WindowFlags kind);
