#include "VMMediaLibText.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

constexpr TColor kColor1 = 0x0000FF;  // red
constexpr TColor kColor2 = 0xFF0000;  // blue
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kWhite = qRgb(255, 255, 255);

QImage Canvas()
{
    QImage image(60, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The colour at ADistance from the top edge of the rectangle (20, 20, 40, 40): 0 is the
// edge itself, positive outside, negative inside.
QRgb Ring(const QImage& AImage, int ADistance)
{
    return AImage.pixel(30, 20 - ADistance);
}

}  // namespace

TEST(VMDrawFrame, BandsLieColourOneOutsideColourTwoInEitherDirection)
{
    struct TCase
    {
        bool Outward;
        QList<QRgb> Rings;  // from distance -5 to +5
    };
    const QList<TCase> cases{
        // Outward: three of colour 2 from the rectangle's edge out, two of colour 1 beyond.
        {true, {kWhite, kWhite, kWhite, kWhite, kWhite, kBlue, kBlue, kBlue, kRed, kRed, kWhite}},
        // Inward: two of colour 1 from the edge in, three of colour 2 inside them.
        {false, {kWhite, kBlue, kBlue, kBlue, kRed, kRed, kWhite, kWhite, kWhite, kWhite, kWhite}},
    };
    for (const TCase& c : cases) {
        QImage image = Canvas();
        {
            QPainter painter(&image);
            VMDrawFrame(&painter, TRect{20, 20, 40, 40}, 2, 3, kColor1, kColor2, c.Outward);
        }
        for (int d = -5; d <= 5; ++d)
            EXPECT_EQ(Ring(image, d), c.Rings[d + 5]) << "outward " << c.Outward << " distance " << d;
        // The rings close: the rectangle's own edge has the same colour on all four sides.
        const QRgb edge = c.Outward ? kBlue : kRed;
        EXPECT_EQ(image.pixel(30, 39), edge);
        EXPECT_EQ(image.pixel(20, 30), edge);
        EXPECT_EQ(image.pixel(39, 30), edge);
    }
}

TEST(VMDrawFrame, NegativeWidthsEmptyRectanglesAndNoCanvasDrawNothing)
{
    QImage image = Canvas();
    {
        QPainter painter(&image);
        painter.setBrush(QBrush(Qt::green, Qt::Dense4Pattern));
        VMDrawFrame(&painter, TRect{20, 20, 40, 40}, -4, 1, kColor1, kColor2, true);
        VMDrawFrame(&painter, TRect{20, 20, 20, 40}, 3, 3, kColor1, kColor2, true);
        VMDrawFrame(nullptr, TRect{20, 20, 40, 40}, 3, 3, kColor1, kColor2, true);
        // The caller's brush survives the call.
        EXPECT_EQ(painter.brush().color(), QColor(Qt::green));
        EXPECT_EQ(painter.brush().style(), Qt::Dense4Pattern);
    }
    EXPECT_EQ(image.pixel(30, 20), kBlue);   // the one band of colour 2
    EXPECT_EQ(image.pixel(30, 19), kWhite);  // no band of colour 1
    EXPECT_EQ(image.pixel(20, 19), kWhite);
}

TEST(DrawTextTypeNames, NamesRoundTripAndUnknownNamesGiveString)
{
    EXPECT_EQ(DrawTextTypeToStr(TieDrawTextType::ttString), QStringLiteral("ttString"));
    EXPECT_EQ(DrawTextTypeToStr(TieDrawTextType::ttDate), QStringLiteral("ttDate"));
    const QList<std::pair<QString, TieDrawTextType>> cases{
        {QStringLiteral("ttDate"), TieDrawTextType::ttDate},
        {QStringLiteral("TTDATE"), TieDrawTextType::ttDate},
        {QStringLiteral("ttString"), TieDrawTextType::ttString},
        {QStringLiteral("ttTime"), TieDrawTextType::ttString},
        {QStringLiteral(" ttDate"), TieDrawTextType::ttString},
        {QString(), TieDrawTextType::ttString},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(StrToDrawTextType(name), type) << name.toStdString();
}
