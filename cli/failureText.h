#pragma once
// Why a track failed, in the program's words (see album/failureReason.h).

#include <QString>

QString FailureText(const QString &AEngineText, qint32 ACode);
