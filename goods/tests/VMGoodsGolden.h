#pragma once
// Test helper: files under the goods tests' data folder and golden texts compared there.

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <string>

inline QString VMGoodsTestData(const QString& AName)
{
    return QStringLiteral(ORDAVINE_TEST_DATA_DIR "/") + AName;
}

// The golden text of APath; with ORDAVINE_WRITE_GOLDEN set, AActual is written there first.
inline std::string VMGoodsGolden(const QString& APath, const std::string& AActual)
{
    QFile file(APath);
    if (qEnvironmentVariableIsSet("ORDAVINE_WRITE_GOLDEN") && file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(AActual.data(), static_cast<qint64>(AActual.size()));
        file.close();
    }
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << APath.toStdString();
    return file.readAll().toStdString();
}
