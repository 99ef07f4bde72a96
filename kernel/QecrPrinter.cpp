/*
 * Creates and frees the receipt printer here, where its type is complete.
 */
#include "QecrPrinter.h"

#include "QePrinter.h"

TqecrPrinter::TqecrPrinter(TqeServiceFactory AServices)
    : TqecrImage(std::move(AServices)), FPrinter(std::make_unique<TqePrinter>(this))
{
}

TqecrPrinter::~TqecrPrinter()
{
    FPrinter.reset();
}
