// Layered Photoshop files written from a view.

#include "VMLayers.h"

// TODO(i54e): the writer.
bool VMLayersSaveToPSD(TImageEnView*, const QString&)
{
    return false;
}
