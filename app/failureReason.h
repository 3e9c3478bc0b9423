#pragma once
// Why a download failed, as the window tells it, in Chinese (see album/failureReason.h).

#include <QString>

QString DownloadFailureReason(const QString &AEngineText, qint32 ACode);
