#pragma once
// The application title: the caption of every message box the windows show
// (TEditorServices::ShowMessage) and the main window's caption.

// "Velmora鼓点编辑器": the application title and the main window's caption.
inline constexpr char kApplicationTitle[] = "Velmora鼓点编辑器";
