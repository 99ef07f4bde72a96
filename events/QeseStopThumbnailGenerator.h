#pragma once
// SEC_STOP_THUMBNAIL_GENERATOR: stops the catalog's thumbnail loaders.

#include <QString>

class TqecrKernel;

void StopThumbnailGenerator(TqecrKernel* ACore, const QString& AID);
