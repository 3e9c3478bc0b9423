#pragma once
// The state symbols in the first column of a download row.

#include <QString>

inline const QString symbolQueued = QStringLiteral("〓");
inline const QString symbolRunning = QStringLiteral("►");
inline const QString symbolPaused = QStringLiteral("‖");
inline const QString symbolFailed = QStringLiteral("×");
