#pragma once
// Still frames cut out of a movie by the slice dialog: SEC_SAVE_SLICE_TEMP keeps a grabbed
// frame as a temporary JPEG per position, SEC_DELETE_SLICE_TEMP drops one or all of them,
// SLICE_VIDEO turns the chosen ones into frame items of the catalog.

#include "QeSocketEventThread.h"

#include <nlohmann/json_fwd.hpp>

#include <QList>
#include <QString>

#include <functional>

class TcaItem;

class TqeSaveSliceTemp : public TqeSocketEventThread
{
public:
    TqeSaveSliceTemp(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);

    qint32 Position = 0;  // milliseconds
    QString Data;         // the image as Base64 text
    // The pause between two attempts to open the file; a plain sleep when empty.
    std::function<void(int AMs)> Sleeper;

protected:
    void DoExecute() override;
};

class TqeSliceVideo : public TqeSocketEventThread
{
public:
    TqeSliceVideo(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);

    TcaItem* Item = nullptr;  // the movie, not owned
    QList<qint32> Positions;  // milliseconds

protected:
    void DoExecute() override;

private:
    int FCurrent = 0;
    int FMax = 0;
};

namespace QeItems {
// The slice file of a position: "<SliceTemp>slice_temp_<ms>.jpg".
QString SliceTempFile(TqecrKernel& ACore, qint32 APosition);
// A JSON value as an integer the way the protocol's library converts it: a fraction is cut
// off, numeric text is read, anything else is 0.
qint32 JsonToInteger(const nlohmann::ordered_json& AValue);
}  // namespace QeItems

void SaveSliceTemp(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void DeleteSliceTemp(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
void SliceVideo(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
