/*
 * Shows download addresses as links and waits until the user accepts or cancels. The constructor
 * builds a fixed pool of labels, the first showEvent fills them from the "URLS" argument, and
 * Execute blocks in a local event loop until a button ends it. The caller has to set "URLS" before
 * Execute, since the labels are filled only once.
 */
#include "Form_ManualUpdate.h"

#include "VERarSystem.h"
#include "VMProperties.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int kLabelCount = 12;
}

TFormManualUpdate::TFormManualUpdate(QWidget* AOwner)
    : TVMCustomForm(AOwner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(u"FormManualUpdate"_s);
    setFixedSize(494, 420);
    setStyleSheet(u"background-color: white;"_s);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(u"手動アップデート"_s, this);
    layout->addWidget(title);
    auto* text = new QLabel(u"手動アップデートモードです。\r\nアップデートを行うには、下記のファイルを全て用意して（ダウンロード等）、続行ボタンを押下してください。"_s,
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    for (int i = 0; i < kLabelCount; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(u"lblFile%1"_s.arg(i + 1));
        label->setStyleSheet(u"color: blue;"_s);
        label->setCursor(Qt::PointingHandCursor);
        // QLabel opens no address by itself unless openExternalLinks is set; it emits
        // linkActivated instead, which the lambda below needs.
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        // A click opens the URL in the desktop's browser (never inside this program).
        connect(label, &QLabel::linkActivated, this, [this](const QString& AURL) {
            VMShellExec(this, AURL, QString(), QString(), SW_SHOWNORMAL, false);
        });
        layout->addWidget(label);
        FFileLabels << label;
    }
    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    btnContinue = new QPushButton(u"続行"_s, this);
    btnCancel = new QPushButton(u"キャンセル"_s, this);
    buttons->addStretch();
    buttons->addWidget(btnContinue);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
}

void TFormManualUpdate::FillLabels()
{
    const QStringList urls = ArgumentProps().GetStringArray(u"URLS"_s);
    // With 3 addresses, labels 0 to 2 are shown and 3 to 11 hidden; a thirteenth address gets no
    // label.
    for (int i = 0; i < FFileLabels.size(); ++i) {
        QLabel* label = FFileLabels[i];
        if (i < urls.size()) {
            // The URL shown as plain text inside the link, so no markup of it takes effect.
            label->setText(u"<a href=\"%1\">%2</a>"_s.arg(urls[i].toHtmlEscaped(), urls[i].toHtmlEscaped()));
            label->setVisible(true);
        } else {
            label->setVisible(false);
        }
    }
}

void TFormManualUpdate::showEvent(QShowEvent* AEvent)
{
    if (!FFilled) {
        FFilled = true;
        FillLabels();
    }
    TVMCustomForm::showEvent(AEvent);
}

bool TFormManualUpdate::Execute()
{
    // show() returns at once, so this loop is what makes the call wait.
    QEventLoop loop;
    // Stays 0 if the loop ends without a button, which counts as a rejection.
    FResult = 0;
    const auto c1 = connect(btnContinue, &QPushButton::clicked, &loop, [this, &loop] {
        FResult = 1;
        loop.quit();
    });
    const auto c2 = connect(btnCancel, &QPushButton::clicked, &loop, [this, &loop] {
        FResult = 2;
        loop.quit();
    });
    setWindowModality(Qt::ApplicationModal);
    show();
    loop.exec();
    // The lambdas refer to the local loop, so both connections end with this call; another Execute
    // makes its own.
    disconnect(c1);
    disconnect(c2);
    hide();
    return FResult == 1;
}
