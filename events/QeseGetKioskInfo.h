#pragma once
// SEC_GET_KIOSK_INFO: the station's type, ids, multiple loading and, for an FTP station, its payment and shipment methods.

#include <QString>

class TqecrKernel;

void GetKioskInfo(TqecrKernel* ACore, const QString& AID);
