/*
 * Composes INI texts in memory and writes goods folders for tests. VMIniText keeps sections and
 * their keys in lists, so Text gives them back in the order they were first set. The ready-made
 * texts are starting points that a test changes with further Set or Remove calls.
 * VMGoodsFolderBuilder then puts an enciphered goods.ini or plain files into folders below one
 * root.
 */
#include "VMGoodsFolderBuilder.h"

#include "VMBuildConstants.h"
#include "VMEncrypt.h"

#include <QBuffer>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

// Names are compared case-sensitively. Setting an existing key replaces its value in place, so a
// section gets no duplicate keys and the order stays; returning the object allows chained calls.
VMIniText& VMIniText::Set(const QString& ASection, const QString& AKey, const QString& AValue)
{
    auto section = std::find_if(FSections.begin(), FSections.end(), [&](const TSection& s) { return s.Name == ASection; });
    if (section == FSections.end()) {
        FSections.append(TSection{ASection, {}});
        // Appending may move the list's storage, so the iterator is taken afresh.
        section = FSections.end() - 1;
    }
    for (auto& key : section->Keys)
        if (key.first == AKey) {
            key.second = AValue;
            return *this;
        }
    section->Keys.append({AKey, AValue});
    return *this;
}

// A section that loses its last key stays and is still written as a bare header; RemoveSection
// drops the header too.
VMIniText& VMIniText::Remove(const QString& ASection, const QString& AKey)
{
    for (TSection& section : FSections)
        if (section.Name == ASection)
            section.Keys.removeIf([&](const std::pair<QString, QString>& key) { return key.first == AKey; });
    return *this;
}

VMIniText& VMIniText::RemoveSection(const QString& ASection)
{
    FSections.removeIf([&](const TSection& s) { return s.Name == ASection; });
    return *this;
}

// Nothing is escaped, so a line break in a value would start a new line. Key K with value 1 in
// section A gives "[A]", "K=1" and an empty line, each ended by CRLF.
QByteArray VMIniText::Text() const
{
    QString text;
    for (const TSection& section : FSections) {
        text += u'[' + section.Name + u"]\r\n"_s;
        for (const auto& [key, value] : section.Keys) text += key + u'=' + value + u"\r\n"_s;
        text += u"\r\n"_s;
    }
    return text.toUtf8();
}

VMIniText VMIniText::PrintGoods(const QString& ACode)
{
    VMIniText ini;
    ini.Set(u"Goods"_s, u"Code"_s, ACode)
        .Set(u"Goods"_s, u"Version"_s, u"4"_s)
        .Set(u"Goods"_s, u"Name"_s, u"Print "_s + ACode)
        .Set(u"DefaultPrice"_s, u"BasePrice"_s, u"30"_s)
        .Set(u"Print"_s, u"Mode"_s, u"pmNormal"_s)
        .Set(u"Print"_s, u"AspectX"_s, u"127"_s)
        .Set(u"Print"_s, u"AspectY"_s, u"89"_s)
        .Set(u"Print"_s, u"KindOfSize"_s, u"L"_s)
        .Set(u"Extension"_s, u"Jpg"_s, u"TRUE"_s);
    return ini;
}

VMIniText VMIniText::CustomPrintGoods(const QString& ACode)
{
    // Set overwrites the Mode that PrintGoods has already stored, so the other keys stay the same.
    VMIniText ini = PrintGoods(ACode);
    ini.Set(u"Print"_s, u"Mode"_s, u"pmCustom"_s);
    return ini;
}

VMIniText VMIniText::DiscGoods(const QString& ACode)
{
    // MaxSize is above 4294967295, so it does not fit a 32-bit integer.
    VMIniText ini;
    ini.Set(u"Goods"_s, u"Code"_s, ACode)
        .Set(u"Goods"_s, u"Version"_s, u"4"_s)
        .Set(u"Goods"_s, u"Name"_s, u"Disc "_s + ACode)
        .Set(u"DefaultPrice"_s, u"BasePrice"_s, u"1000"_s)
        .Set(u"Disc"_s, u"Type"_s, u"dtDVD"_s)
        .Set(u"Disc"_s, u"MaxSize"_s, u"4700000000"_s)
        .Set(u"Disc"_s, u"SaveFile"_s, u"TRUE"_s)
        .Set(u"Extension"_s, u"Jpg"_s, u"TRUE"_s);
    return ini;
}

VMIniText VMIniText::MakeVideo()
{
    VMIniText ini;
    ini.Set(u"Info"_s, u"Width"_s, u"720"_s)
        .Set(u"Info"_s, u"Height"_s, u"480"_s)
        .Set(u"Info"_s, u"AimWidth"_s, u"720"_s)
        .Set(u"Info"_s, u"AimHeight"_s, u"480"_s);
    return ini;
}

VMGoodsFolderBuilder::VMGoodsFolderBuilder(const QString& AGoodsRoot) : FRoot(AGoodsRoot)
{
    QDir().mkpath(FRoot);
}

// An empty AKey selects the program key. The path comes back whatever the outcome of the write.
QString VMGoodsFolderBuilder::WriteGoodsIni(const QString& AFolder, const QByteArray& APlain, const QString& AKey) const
{
    const QString dir = FRoot + u'/' + AFolder;
    QDir().mkpath(dir);
    const QString path = dir + u"/goods.ini"_s;
    QBuffer plain;
    plain.setData(APlain);
    VMEncryptStreamToFile(plain, path, AKey.isEmpty() ? QString::fromUtf8(VMBuild::ProgramKey) : AKey);
    return path;
}

// AName may contain subfolders, because the parent of the whole path is created. The path is
// returned even if opening fails.
QString VMGoodsFolderBuilder::WriteFile(const QString& AFolder, const QString& AName, const QByteArray& AData) const
{
    const QString path = FRoot + u'/' + AFolder + u'/' + AName;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(AData);
    return path;
}
