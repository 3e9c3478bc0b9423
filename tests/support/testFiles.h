#pragma once
// Whole files as tests read and write them.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// The file's bytes, or "missing" when it cannot be read.
inline QByteArray contentOf(const QString &APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
}

// Makes or replaces the file with AContent; fails the test when it cannot.
inline void writeFileContent(const QString &APath, const QByteArray &AContent) {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(AContent), AContent.size());
}
