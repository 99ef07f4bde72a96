#pragma once
// The kernel chain's recognition layer (on the kernel base, under the image layer): owns the
// recognition state and holds the optical-drive layer that the main form hands over.

#include "QeKernel.h"
#include "VMShopType.h"

#include <memory>

class QObject;
class TqeRecognize;
class TVMOpticalDrives;

class TqecrRecognize : public TqecrKernel
{
public:
    explicit TqecrRecognize(TqeServiceFactory AServices = {});
    ~TqecrRecognize() override;

    TqeRecognize& Recognize() const { return *FRecognize; }
    // The optical-drive layer (not owned); null until it is handed over.
    TVMOpticalDrives* Fox() const { return FFox; }
    void SetFox(TVMOpticalDrives* AValue) { FFox = AValue; }

    void InitializeEnvironment() override;
    void InitializeMustClass() override;
    // The inherited step; unless the catalog is taken over, the locations go, the import
    // targets are [itPhoto] and the order's load source follows the mode.
    void Initialize(bool ACatalogTakeOver) override;

    void ClearLocations() override;
    int LocationCount() const override;

    // The latest location has gone: the API layer kills the running work and tells the page.
    virtual void DoForceEjectLatestLocation(QObject* ASender) = 0;

    // The current order's load source and its name (unknown and empty without an order).
    TcmShopDataLoadSource OrderLoadSource() const;
    void SetOrderLoadSource(TcmShopDataLoadSource AValue);
    QString OrderLoadSourceName() const;
    void SetOrderLoadSourceName(const QString& AValue);

private:
    std::unique_ptr<TqeRecognize> FRecognize;
    TVMOpticalDrives* FFox = nullptr;
};
