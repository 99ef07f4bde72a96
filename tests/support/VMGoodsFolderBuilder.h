#pragma once
// Test helper: goods folders as the server delivers them. goods.ini is written enciphered
// (the development program key unless another is given); the other settings files and the
// element files are plain.

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// An INI document built key by key, in the order the keys are first set.
class VMIniText
{
public:
    VMIniText& Set(const QString& ASection, const QString& AKey, const QString& AValue);
    VMIniText& Remove(const QString& ASection, const QString& AKey);
    VMIniText& RemoveSection(const QString& ASection);
    QByteArray Text() const;

    // A valid ordinary print (pmNormal, 127 x 89 mm, size kind "L", JPEG files).
    static VMIniText PrintGoods(const QString& ACode);
    // A valid custom print (pmCustom, 127 x 89 mm); its folder needs a customprint.ini.
    static VMIniText CustomPrintGoods(const QString& ACode);
    // A valid data disc (dtDVD, 4.7 GB, files saved, JPEG files).
    static VMIniText DiscGoods(const QString& ACode);
    // A complete makevideo.ini (720 x 480, no scripts, no music).
    static VMIniText MakeVideo();

private:
    struct TSection
    {
        QString Name;
        QList<std::pair<QString, QString>> Keys;
    };
    QList<TSection> FSections;
};

class VMGoodsFolderBuilder
{
public:
    // AGoodsRoot: the goods folder tree (created when missing).
    explicit VMGoodsFolderBuilder(const QString& AGoodsRoot);
    const QString& Root() const { return FRoot; }
    // Writes <root>/<AFolder>/goods.ini enciphered with AKey (the program key when empty);
    // returns its path.
    QString WriteGoodsIni(const QString& AFolder, const QByteArray& APlain, const QString& AKey = QString()) const;
    QString WriteGoodsIni(const QString& AFolder, const VMIniText& AIni) const
    {
        return WriteGoodsIni(AFolder, AIni.Text());
    }
    // Writes a plain file <root>/<AFolder>/<AName> (folders made as needed); returns its path.
    QString WriteFile(const QString& AFolder, const QString& AName, const QByteArray& AData) const;

private:
    QString FRoot;
};
