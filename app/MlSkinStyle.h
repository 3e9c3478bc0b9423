#pragma once
// The skinned look shared by the main window and the message box: font and style sheet.

class QWidget;

// Frameless top-level with the skin's font and style sheet (the caller adds its own title bar).
void ApplyMlSkin(QWidget *AWindow);
