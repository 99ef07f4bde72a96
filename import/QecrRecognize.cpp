/*
 * Ties the recognition state to the kernel chain: the state object is created with this layer and
 * given a pointer to it, and the location calls pass straight through. The load source and its
 * name live in the current order's shop data, which SD() looks up on each call.
 */
#include "QecrRecognize.h"

#include "QeRecognize.h"
#include "VMShop.h"

TqecrRecognize::TqecrRecognize(TqeServiceFactory AServices)
    : TqecrKernel(std::move(AServices)), FRecognize(std::make_unique<TqeRecognize>(this))
{
}

TqecrRecognize::~TqecrRecognize()
{
    // The state object holds a pointer to this layer, so it goes first, while the kernel base is
    // still whole.
    FRecognize.reset();
}

void TqecrRecognize::InitializeEnvironment()
{
    TqecrKernel::InitializeEnvironment();
}

void TqecrRecognize::InitializeMustClass()
{
    TqecrKernel::InitializeMustClass();
}

void TqecrRecognize::Initialize(bool ACatalogTakeOver)
{
    TqecrKernel::Initialize(ACatalogTakeOver);
    if (ACatalogTakeOver) return;
    FRecognize->ClearLocations();
    FRecognize->ImportTargets = {TqeRecognizeImportTarget::itPhoto};
    SetOrderLoadSource(TcmShopDataLoadSource::sdlsUnknown);
    SetOrderLoadSource(FRecognize->Mode == TqeRecognizeMode::rmMedia ? TcmShopDataLoadSource::sdlsMedia
                                                                     : TcmShopDataLoadSource::sdlsFolder);
}

void TqecrRecognize::ClearLocations()
{
    FRecognize->ClearLocations();
}

int TqecrRecognize::LocationCount() const
{
    return FRecognize->Count();
}

TcmShopDataLoadSource TqecrRecognize::OrderLoadSource() const
{
    return SD() ? SD()->LoadSource : TcmShopDataLoadSource::sdlsUnknown;
}

void TqecrRecognize::SetOrderLoadSource(TcmShopDataLoadSource AValue)
{
    // Without an order the value is dropped; it is not kept for the next one.
    if (TcmShopData* sd = SD()) sd->LoadSource = AValue;
}

QString TqecrRecognize::OrderLoadSourceName() const
{
    return SD() ? SD()->LoadSourceName : QString();
}

void TqecrRecognize::SetOrderLoadSourceName(const QString& AValue)
{
    if (TcmShopData* sd = SD()) sd->LoadSourceName = AValue;
}
