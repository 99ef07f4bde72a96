#pragma once
// The goods list's random generator (private to the goods library).

#include "VMGoods.h"

#include <random>

struct TcmGoodsList::TRandom
{
    std::mt19937 Engine{std::random_device{}()};
};
