/*
 * Turns the recognition mode into its settings text and back; only "rmFolder" is compared, so
 * empty text also gives rmMedia.
 */
#include "QeRecognize.h"

using namespace Qt::StringLiterals;

QString RecognizeModeToStr(TqeRecognizeMode AMode)
{
    return AMode == TqeRecognizeMode::rmFolder ? u"rmFolder"_s : u"rmMedia"_s;
}

TqeRecognizeMode StrToRecognizeMode(const QString& AText)
{
    return AText.compare(u"rmFolder"_s, Qt::CaseInsensitive) == 0 ? TqeRecognizeMode::rmFolder
                                                                    : TqeRecognizeMode::rmMedia;
}
