#pragma once
// SEC_START_THUMBNAIL_GENERATOR: starts the catalog's thumbnail loaders.

#include <QString>

class TqecrKernel;

void StartThumbnailGenerator(TqecrKernel* ACore, const QString& AID);
