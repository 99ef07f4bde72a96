/*
 * Computes a set of data folder paths and a debugger flag in one go and keeps them in a single
 * static object that the accessors read by reference. The first accessor call fills that object if
 * nothing did so before, and VMInitConst assigns a fresh set over it. Nothing locks the object, so
 * that assignment must not overlap with readers.
 */
#include "VMConst.h"

#include "VERarDrive.h"
#include "VERarPath.h"
#include "VERarSystem.h"

using namespace Qt::StringLiterals;

namespace {

struct TVMConstValues
{
    bool DevelopMode = false;
    QString LocalMakerDir;
    QString LocalProductDir;
    QString LocalTempDir;
    QString LocalViewerDir;
    QString LocalEditionDir;
    QString LocalRemoteDir;
    QString CommonMakerDir;
    QString CommonProductDir;
    QString CommonViewerDir;
    QString CommonEditionDir;
    QString CommonRemoteDir;
};

TVMConstValues computeValues()
{
    TVMConstValues v;
    // The Shift key cannot be read without a display, so only the debugger counts.
    v.DevelopMode = VMIsDebugMode();

    const QString local = VMGetLocalAppDataFolder();
    // Each path is built from one set above it, so the order matters: with LocalProductDir
    // computed before LocalMakerDir, it would start from an empty string.
    v.LocalMakerDir = VMCombinePath({local, u"TOLVEN"_s});
    v.LocalProductDir = VMCombinePath({v.LocalMakerDir, u"velto-mar"_s});
    v.LocalTempDir = VMCombinePath({v.LocalProductDir, u"_Temp"_s});
    v.LocalViewerDir = VMCombinePath({v.LocalProductDir, u"Viewer"_s});
    v.LocalEditionDir = VMCombinePath({v.LocalProductDir, u"Ordavine"_s});
    v.LocalRemoteDir = VMCombinePath({v.LocalProductDir, u"Remote"_s});

    const QString common = VMGetCommonAppDataFolder();
    v.CommonMakerDir = VMCombinePath({common, u"TOLVEN"_s});
    v.CommonProductDir = VMCombinePath({v.CommonMakerDir, u"velto-mar"_s});
    v.CommonViewerDir = VMCombinePath({v.CommonProductDir, u"Viewer"_s});
    v.CommonEditionDir = VMCombinePath({v.CommonProductDir, u"Ordavine"_s});
    v.CommonRemoteDir = VMCombinePath({v.CommonProductDir, u"Remote"_s});
    return v;
}

TVMConstValues& values()
{
    static TVMConstValues v = computeValues();
    return v;
}

}  // namespace

void VMInitConst()
{
    // The strings are overwritten in place, so references handed out earlier stay valid but show
    // the new paths. When this is the first use, the values are computed twice, which only costs
    // time.
    values() = computeValues();
}

const QString& VMLocalMakerDir() { return values().LocalMakerDir; }
const QString& VMLocalProductDir() { return values().LocalProductDir; }
const QString& VMLocalTempDir() { return values().LocalTempDir; }
const QString& VMLocalViewerDir() { return values().LocalViewerDir; }
const QString& VMLocalEditionDir() { return values().LocalEditionDir; }
const QString& VMLocalRemoteDir() { return values().LocalRemoteDir; }
const QString& VMCommonMakerDir() { return values().CommonMakerDir; }
const QString& VMCommonProductDir() { return values().CommonProductDir; }
const QString& VMCommonViewerDir() { return values().CommonViewerDir; }
const QString& VMCommonEditionDir() { return values().CommonEditionDir; }
const QString& VMCommonRemoteDir() { return values().CommonRemoteDir; }

bool VMDevelopMode() { return values().DevelopMode; }
