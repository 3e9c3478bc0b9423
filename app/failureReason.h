#pragma once
// Why a download failed, as the window tells it: a Chinese reason for the common causes (a missing or refused
// file, another HTTP status, a server that cannot be reached, found or understood over TLS, a time-out, a
// full disk, a name taken), else the engine's own text; the code once either way.

#include <QString>

QString DownloadFailureReason(const QString &AEngineText, qint32 ACode);
