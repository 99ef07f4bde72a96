#pragma once
// The progress bar of the system's own forms: a fill (solid or a stepped gradient), a
// text with placeholders for the percentage, position and maximum, an optional text
// outline and border, and an infinity mode in which a soft-edged block glides across,
// moved by a thread of its own every 25 ms. Colours are 0x00BBGGRR values.

#include <QImage>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;

enum class TpbStyle { sSolid, sDithered };

class TKRProgressBar : public QWidget
{
    Q_OBJECT
public:
    explicit TKRProgressBar(QWidget* AParent = nullptr);
    ~TKRProgressBar() override;

    qint64 Min() const { return FMinValue; }
    void SetMin(qint64 AValue);
    qint64 Max() const { return FMaxValue; }
    void SetMax(qint64 AValue);
    qint64 Position() const { return FCurValue; }
    void SetPosition(qint64 AValue);
    int Step() const { return FStep; }
    void SetStep(int AValue) { FStep = AValue; }
    void StepIt();

    quint32 BackColor() const { return FBackColor; }
    void SetBackColor(quint32 AValue);
    quint32 ForeColor1() const { return FForeColor1; }
    void SetForeColor1(quint32 AValue);
    quint32 ForeColor2() const { return FForeColor2; }
    void SetForeColor2(quint32 AValue);
    TpbStyle Style() const { return FStyle; }
    void SetStyle(TpbStyle AValue);
    bool BorderSingle() const { return FBorderSingle; }
    void SetBorderSingle(bool AValue);
    quint32 BorderColor() const { return FBorderColor; }
    void SetBorderColor(quint32 AValue);
    bool Frame() const { return FFrame; }
    void SetFrame(bool AValue);
    bool TextFraming() const { return FTextFraming; }
    void SetTextFraming(bool AValue);
    quint32 TextFramingColor() const { return FTextFramingColor; }
    void SetTextFramingColor(quint32 AValue);
    const QString& Text() const { return FText; }
    void SetText(const QString& AValue);
    bool GoesAndComes() const { return FGoesAndComes; }
    void SetGoesAndComes(bool AValue) { FGoesAndComes = AValue; }
    quint32 FontColor() const { return FFontColor; }
    void SetFontColor(quint32 AValue);

    void StartInfinity();
    void StopInfinity();
    bool IsInfinity() const { return FIsInfinity; }

    // The text as painted: "%%", "%d", "%c", "%m" replaced in this order.
    QString DisplayText() const;
    // Width of the fill in pixels.
    int FillWidth() const;
    int GACX() const { return FGACX.load(); }
    void SetGACX(int AValue) { FGACX = AValue; }
    // One pass of the animation: moves the block centre; ADirection is +1 or -1.
    void AnimationStep(int& ADirection);
    // The cached fill and moving block (built at the next paint, or now).
    const QImage& Buffer();
    const QImage& GACBar();

    static QColor ToQColor(quint32 AColor);

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    void BuildCaches();
    int BlockWidth() const { return width() / 10 * 7; }

    bool FUpdategradient = true;
    QImage FBuffer;
    QImage FGACBarImage;
    bool FIsInfinity = false;
    std::atomic<int> FGACX{0};
    qint64 FMinValue = 0;
    qint64 FMaxValue = 100;
    qint64 FCurValue = 0;
    quint32 FBackColor = 0xFFFFFF;
    bool FBorderSingle = true;
    quint32 FForeColor1 = 0xFF0000;
    quint32 FForeColor2 = 0x0000FF;
    TpbStyle FStyle = TpbStyle::sDithered;
    QString FText = QStringLiteral("%d%%");
    bool FFrame = true;
    quint32 FBorderColor = 0;
    bool FTextFraming = false;
    quint32 FTextFramingColor = 0xFFFFFF;
    quint32 FFontColor = 0;
    int FStep = 1;
    bool FGoesAndComes = false;
    // Stopped and waited for before the caches go.
    QThread* FAnimThread = nullptr;
    // Wakes the animation thread from its pause when it is to end.
    std::mutex FAnimLock;
    std::condition_variable FAnimWake;
    bool FAnimStop = false;  // under FAnimLock
};
