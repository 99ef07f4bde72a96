#pragma once
// A goods list over a fresh goods folder tree whose messages are collected, not shown.

#include "VMGoods.h"
#include "VMGoodsFolderBuilder.h"
#include "VMTestDir.h"

#include <QStringList>

struct VMGoodsFixture
{
    VMTestDir Dir;
    VMGoodsFolderBuilder Builder{Dir.File(QStringLiteral("Goods"))};
    TcmGoodsList List;
    QStringList Messages;

    VMGoodsFixture()
    {
        List.SetMessageFunc([this](const QString& AText) { Messages.append(AText); });
    }

    // Writes the folder's goods.ini and adds it.
    TcmGoods* AddGoods(const QString& AFolder, const VMIniText& AIni, bool* ANotAccept = nullptr)
    {
        bool notAccept = false;
        TcmGoods* goods = List.Add(Builder.WriteGoodsIni(AFolder, AIni), QString(), notAccept);
        if (ANotAccept) *ANotAccept = notAccept;
        return goods;
    }
};
