#include "KRProgressBar.h"

#include "VERarSystem.h"

#include <QPainter>
#include <QThread>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

int R(quint32 c) { return int(c & 0xFF); }
int G(quint32 c) { return int((c >> 8) & 0xFF); }
int B(quint32 c) { return int((c >> 16) & 0xFF); }

int Toward(int AValue, int ATarget)
{
    return AValue < ATarget ? AValue + 1 : AValue > ATarget ? AValue - 1 : AValue;
}

}  // namespace

QColor TKRProgressBar::ToQColor(quint32 AColor)
{
    return QColor(R(AColor), G(AColor), B(AColor));
}

TKRProgressBar::TKRProgressBar(QWidget* AParent) : QWidget(AParent)
{
    resize(100, 20);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TKRProgressBar::~TKRProgressBar()
{
    StopInfinity();
}

void TKRProgressBar::SetMin(qint64 AValue)
{
    if (AValue == FMinValue) return;
    if (AValue < FMaxValue) FMinValue = AValue;
    if (FCurValue < AValue) FCurValue = AValue;
    update();
}

void TKRProgressBar::SetMax(qint64 AValue)
{
    if (AValue == FMaxValue) return;
    if (AValue > FMinValue) FMaxValue = AValue;
    if (FCurValue > AValue) FCurValue = AValue;
    update();
}

void TKRProgressBar::SetPosition(qint64 AValue)
{
    if (AValue == FCurValue) return;
    if (AValue < FMinValue || AValue > FMaxValue) return;
    const double before = FMaxValue ? double(width()) / double(FMaxValue) * double(FCurValue) : 0;
    FCurValue = AValue;
    const double after = FMaxValue ? double(width()) / double(FMaxValue) * double(FCurValue) : 0;
    if (after != std::nearbyint(before)) update();
}

void TKRProgressBar::StepIt()
{
    SetPosition(std::min(FCurValue + FStep, FMaxValue));
    update();
}

#define VM_PB_SETTER(Name, Field, Type, Extra) \
    void TKRProgressBar::Name(Type AValue)     \
    {                                          \
        if (Field == AValue) return;           \
        Field = AValue;                        \
        Extra;                                 \
        update();                              \
    }
VM_PB_SETTER(SetBackColor, FBackColor, quint32, )
VM_PB_SETTER(SetBorderColor, FBorderColor, quint32, )
VM_PB_SETTER(SetBorderSingle, FBorderSingle, bool, )
VM_PB_SETTER(SetTextFraming, FTextFraming, bool, )
VM_PB_SETTER(SetTextFramingColor, FTextFramingColor, quint32, )
VM_PB_SETTER(SetText, FText, const QString&, )
VM_PB_SETTER(SetFontColor, FFontColor, quint32, )
VM_PB_SETTER(SetForeColor1, FForeColor1, quint32, FUpdategradient = true)
VM_PB_SETTER(SetForeColor2, FForeColor2, quint32, FUpdategradient = true)
VM_PB_SETTER(SetStyle, FStyle, TpbStyle, FUpdategradient = true)
VM_PB_SETTER(SetFrame, FFrame, bool, )
#undef VM_PB_SETTER

QString TKRProgressBar::DisplayText() const
{
    QString text = FText;
    text.replace(u"%%"_s, u"%"_s);
    const qint64 percent = FMaxValue ? qint64(std::nearbyint(double(FCurValue) / double(FMaxValue) * 100.0)) : 0;
    text.replace(u"%d"_s, QString::number(percent));
    text.replace(u"%c"_s, QString::number(FCurValue));
    text.replace(u"%m"_s, QString::number(FMaxValue));
    return text;
}

int TKRProgressBar::FillWidth() const
{
    if (FMaxValue == 0) return 0;
    return int(std::nearbyint(double(width()) / double(FMaxValue) * double(FCurValue)));
}

void TKRProgressBar::BuildCaches()
{
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    if (!FUpdategradient && FBuffer.size() == QSize(w, h)) return;
    FUpdategradient = false;

    FBuffer = QImage(w, h, QImage::Format_RGB32);
    if (FStyle == TpbStyle::sSolid) {
        FBuffer.fill(ToQColor(FForeColor1));
    } else {
        int r = R(FForeColor1), g = G(FForeColor1), b = B(FForeColor1);
        QPainter p(&FBuffer);
        for (int i = 0; i < 256; ++i) {
            r = Toward(r, R(FForeColor2));
            g = Toward(g, G(FForeColor2));
            b = Toward(b, B(FForeColor2));
            const int x0 = i * w / 256, x1 = (i + 1) * w / 256;
            if (x1 > x0) p.fillRect(x0, 0, x1 - x0, h, QColor(r, g, b));
        }
    }

    const int bw = std::max(1, BlockWidth());
    FGACBarImage = QImage(bw + 1, h, QImage::Format_RGB32);
    FGACBarImage.fill(ToQColor(FForeColor1));
    const int e = bw / 10 * 2;
    const int f = (bw - e) / 2;
    const double span = (bw - e) / 2.0;
    const int back[3] = {R(FBackColor), G(FBackColor), B(FBackColor)};
    const int fore[3] = {R(FForeColor1), G(FForeColor1), B(FForeColor1)};
    double s[3];
    for (int k = 0; k < 3; ++k) s[k] = span > 0 ? std::abs(back[k] - fore[k]) / span : 0;
    QPainter p(&FGACBarImage);
    auto fade = [&](const int* from, const int* to, int x0, int x1) {
        double c[3] = {double(from[0]), double(from[1]), double(from[2])};
        for (int x = x0; x <= x1; ++x) {
            for (int k = 0; k < 3; ++k) {
                if (int(c[k]) != to[k]) c[k] += c[k] < to[k] ? s[k] : -s[k];
                c[k] = std::trunc(std::clamp(c[k], 0.0, 255.0));
            }
            p.fillRect(x, 0, 1, h, QColor(int(c[0]), int(c[1]), int(c[2])));
        }
    };
    fade(back, fore, 0, f);
    fade(fore, back, f + e, bw);
}

const QImage& TKRProgressBar::Buffer()
{
    BuildCaches();
    return FBuffer;
}

const QImage& TKRProgressBar::GACBar()
{
    BuildCaches();
    return FGACBarImage;
}

void TKRProgressBar::paintEvent(QPaintEvent*)
{
    BuildCaches();
    QImage canvas(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    canvas.fill(ToQColor(FBackColor));
    QPainter p(&canvas);
    if (FIsInfinity) {
        p.drawImage(FGACX.load() - BlockWidth() / 2, 0, FGACBarImage);
    } else {
        const int fill = FillWidth();
        if (fill > 0) p.drawImage(QPoint(0, 0), FBuffer, QRect(0, 0, fill, height()));
        if (!FText.isEmpty()) {
            const QString text = DisplayText();
            p.setFont(font());
            const QFontMetrics metrics(font());
            const int x = (width() - metrics.horizontalAdvance(text)) / 2;
            const int y = (height() - metrics.height()) / 2 + metrics.ascent();
            if (FTextFraming) {
                p.setPen(ToQColor(FTextFramingColor));
                p.drawText(x, y - 1, text);
                p.drawText(x, y + 1, text);
                p.drawText(x - 1, y, text);
                p.drawText(x + 1, y, text);
            }
            p.setPen(ToQColor(FFontColor));
            p.drawText(x, y, text);
        }
    }
    if (FBorderSingle) {
        p.setPen(ToQColor(FBorderColor));
        p.drawRect(0, 0, width() - 1, height() - 1);
    }
    p.end();
    QPainter(this).drawImage(0, 0, canvas);
}

void TKRProgressBar::AnimationStep(int& ADirection)
{
    const int step = width() / 50;
    const int x = FGACX.load();
    if (FGoesAndComes) {
        if (x + step * ADirection > width()) ADirection = -1;
        else if (x + step * ADirection < 0) ADirection = 1;
        FGACX = x + step * ADirection;
    } else {
        ADirection = 1;
        int next = x + step;
        if (next > width() + BlockWidth()) next = -(width() / 2);
        FGACX = next;
    }
}

void TKRProgressBar::StartInfinity()
{
    if (FAnimThread) return;
    FGACX = 0;
    {
        const std::lock_guard lock(FAnimLock);
        FAnimStop = false;
    }
    FAnimThread = QThread::create([this] {
        int direction = 1;
        std::unique_lock lock(FAnimLock);
        while (!FAnimStop) {
            lock.unlock();
            AnimationStep(direction);
            QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
            lock.lock();
            // The pause ends early when the bar stops, so that stopping does not wait it out.
            FAnimWake.wait_for(lock, std::chrono::milliseconds(25), [this] { return FAnimStop; });
        }
    });
    FAnimThread->start();
    FIsInfinity = true;
    update();
}

void TKRProgressBar::StopInfinity()
{
    if (!FAnimThread) return;
    {
        const std::lock_guard lock(FAnimLock);
        FAnimStop = true;
    }
    FAnimWake.notify_all();
    while (!FAnimThread->wait(80)) VMProcessMessages();
    delete FAnimThread;
    FAnimThread = nullptr;
    FIsInfinity = false;
    update();
}
