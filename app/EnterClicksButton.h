#pragma once
// Enter and Return on a focused push button press it, as Space does. Qt does
// that only for default buttons, which the windows do not use: they would
// draw every button with a default frame.

class QPushButton;

void ClickOnEnter(QPushButton& button);
