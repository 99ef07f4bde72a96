#pragma once
// The events fixture with a print goods made current, photos as real JPEG files in the
// catalog, the editor's waits shortened, and the editor request sent as the page sends it.

#include "QeEditor.h"
#include "QeEditorView.h"
#include "QeEventsFixture.h"
#include "QecrEditor.h"
#include "VMCatalog.h"
#include "VMIEBitmap.h"

#include <QImage>

namespace QeEventsTest {

class TEditorTest : public TEventsTest
{
protected:
    void SetUp() override
    {
        TEventsTest::SetUp();
        Print = Add(u"PRA-1"_s, TcmGoodsSystemType::gstPrint);
        // 150 x 100 mm, 1800 x 1200 print pixels.
        SetPrintSize(Print, 150, 100, 1800, 1200);
        Print->MaxFileSize = 100 * 1024 * 1024;
        Kernel->SetCurrentGoods(Print);
        Editor = Kernel->Editor();
        View = Kernel->View();
        Editor->Timing.ViewVisibleWait = 0;
        // Loads wait long unless a test shortens them.
        Editor->Timing.PhotoLoadDelay = 60000;
        Editor->Timing.CustomImageLoadDelay = 60000;
        Editor->Timing.LoaderCheckStep = 5;
    }

    static void SetPrintSize(TcmGoods* AGoods, int AAspectX, int AAspectY, int AWidth, int AHeight)
    {
        TcmGoodsPrintSetting& p = AGoods->PrintSetting;
        p.Mode = TcmGoodsPrintMode::pmNormal;
        p.BaseAspectX = AAspectX;
        p.BaseAspectY = AAspectY;
        p.BaseWidth = AWidth;
        p.BaseHeight = AHeight;
        p.DPM = 12;
    }

    // A photo in the catalog and the current items: a real AFileW x AFileH JPEG of AColor,
    // reported as AWidth x AHeight, with a thumbnail of AThumbW x AThumbH.
    TcaItem* AddPhoto(const QString& AName, int AWidth, int AHeight, QRgb AColor = qRgb(40, 120, 200),
                      int AThumbW = 300, int AThumbH = 200, int AFileW = 600, int AFileH = 400)
    {
        const QString path = Root.Path() + u"/photos/"_s + AName + u".jpg"_s;
        QDir().mkpath(Root.Path() + u"/photos"_s);
        QImage file(AFileW, AFileH, QImage::Format_RGB32);
        file.fill(AColor);
        file.save(path, "JPEG", 95);
        TcaItem* item = Catalog.Items().Add(path, nullptr);
        item->SetFileSize(QFileInfo(path).size());
        item->SetImageWidth(AWidth);
        item->SetImageHeight(AHeight);
        item->SetIsParamsResearched(true);
        TIEBitmap thumb(AThumbW, AThumbH);
        thumb.Fill(AColor);
        item->SetThumbnail(&thumb);
        item->SetIsLoadThumbnailDone(true);
        Kernel->CurrentItems().append(item);
        return item;
    }

    // Print becomes a custom print on an only-one design of 1800 x 1200 print pixels with
    // ASlots image slots of 300 x 300, ASpacing apart at y = 100.
    TcmGoodsCustomPrintSetting& UseOnlyOneDesign(int ASlots, int ASpacing)
    {
        Print->PrintSetting.Mode = TcmGoodsPrintMode::pmCustom;
        TcmGoodsCustomPrintSetting& design = Print->CustomPrintSetting;
        design.EditWithDesign = true;
        design.OnlyOneDesign = true;
        design.BaseImageWidth = 1800;
        design.BaseImageHeight = 1200;
        for (int i = 0; i < ASlots; ++i)
            design.CustomImages.push_back({i * ASpacing, 100, 300, 300, 0, QString(), {0, 0, 0, 0}});
        return design;
    }

    static json Area(int ALeft, int ATop, int AWidth, int AHeight)
    {
        return {{"left", ALeft}, {"top", ATop}, {"width", AWidth}, {"height", AHeight}};
    }

    json Operation(const char* ACode, json AContext = json::object())
    {
        AContext["operation"] = ACode;
        return Request("SEC_EDITOR_OPERATION", AContext);
    }

    // Opens AItem in a 660 x 460 area at (10, 20): a 3:2 print shows as 600 x 400 at scale 3.
    json Open(TcaItem* AItem, json AArea = Area(10, 20, 660, 460))
    {
        return Operation("EDIT_OP_OPEN", {{"itemId", AItem->ID().toStdString()}, {"editorArea", AArea}});
    }

    // The pushed current layers, oldest first.
    std::vector<json> LayerPushes() const
    {
        std::vector<json> pushes;
        for (const json& sent : Sent())
            if (sent.value("event", std::string()) == "SES_EDITOR_CURRENT_LAYER")
                pushes.push_back(sent["context"]["currentLayer"]);
        return pushes;
    }

    void MakeCurrent(const TqeViewLayer* ALayer)
    {
        View->SetLayersCurrent(View->IndexOf(ALayer));
        Editor->SaveActiveLayerState(ALayer);
    }

    TcmGoods* Print = nullptr;
    TqeEditor* Editor = nullptr;
    TqeEditorView* View = nullptr;
};

}  // namespace QeEventsTest
