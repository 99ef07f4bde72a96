#pragma once
// ID3 tags of audio files: version 1 (the last 128 bytes of the file) and version 2.2 to 2.4
// (a 10-byte header and frames), read into the tag's text fields. Reading never raises for
// odd input: sizes beyond the data and unknown frames end or skip the reading.

#include <QString>
#include <QtGlobal>

class QIODevice;

struct TVMID3HeaderExtendedLimit
{
    quint8 iTagSize = 0;
    bool bCharCode = false;
    quint16 iTextSize = 0;
    bool bPicFormat = false;
    quint8 iPicSize = 0;
};

struct TVMID3HeaderExtended
{
    quint32 iSize = 0;
    quint32 iPaddingSize = 0;
    bool bUpdate = false;
    bool bCrc = false;
    quint32 iCrcData = 0;
    bool bLimit = false;
    TVMID3HeaderExtendedLimit rLimit;
};

struct TVMID3HeaderFlag
{
    bool bUnsync = false;
    bool bCompress = false;
    bool bExtended = false;
    bool bExperimental = false;
    bool bFooter = false;
};

struct TVMID3Header
{
    quint32 iSize = 0;  // tag size after the 10-byte header
    TVMID3HeaderFlag rFlag;
    TVMID3HeaderExtended rExtended;
};

struct TVMID3FrameStatusFlag
{
    bool bDelFromTag = false;
    bool bDelFromFile = false;
    bool bReadOnly = false;
    bool bUnknown = false;
};

struct TVMID3FrameFormatFlag
{
    bool bGroup = false;
    quint8 iGroupID = 0;
    bool bCompress = false;
    quint32 iDecompSize = 0;
    bool bEncrypt = false;
    quint8 iEncryptMethod = 0;
    bool bUnsync = false;
    bool bDataLen = false;
    quint32 iDataLen = 0;
    bool bUnknown = false;
};

struct TVMID3Frame
{
    QString sFrameID;
    quint8 iHeaderSize = 0;
    quint32 iSize = 0;
    quint32 iReadSize = 0;
    TVMID3FrameStatusFlag rStatusFlag;
    TVMID3FrameFormatFlag rFormatFlag;
};

class TVMID3Tag
{
public:
    TVMID3Tag() = default;
    // Reads the tag of AFileName at once.
    explicit TVMID3Tag(const QString& AFileName);

    const QString& FileName() const { return F_sFileName; }
    // Reads the tag of AValue; a file that cannot be opened gives no tag.
    void SetFileName(const QString& AValue);
    // Reads the tag from ADevice (open for reading, random access); AFileName stands for the
    // file name in the fallback title.
    void Read(QIODevice& ADevice, const QString& AFileName);

    const QString& Version() const { return F_sVersion; }
    quint8 Ver() const { return F_iVer; }
    quint8 Major() const { return F_iMajor; }
    quint8 Rev() const { return F_iRev; }

    const QString& Track() const { return F_sTrack; }
    const QString& Series() const { return F_sSeries; }
    const QString& Title() const { return F_sTitle; }
    const QString& SubTitle() const { return F_sSubTitle; }
    const QString& Album() const { return F_sAlbum; }
    const QString& Author() const { return F_sAuthor; }
    const QString& Band() const { return F_sBand; }
    const QString& Conductor() const { return F_sConductor; }
    const QString& Composer() const { return F_sComposer; }
    const QString& Writer() const { return F_sWriter; }
    const QString& Translator() const { return F_sTranslator; }
    const QString& Publisher() const { return F_sPublisher; }
    const QString& Genre() const { return F_sGenre; }
    const QString& Length() const { return F_sLength; }
    const QString& Year() const { return F_sYear; }
    const QString& Date() const { return F_sDate; }
    const QString& Lylic() const { return F_sLylic; }
    const QString& OriginalAlbum() const { return F_sOriginalAlbum; }
    const QString& OriginalWriter() const { return F_sOriginalWriter; }
    const QString& OriginalAuthor() const { return F_sOriginalAuthor; }
    const QString& OriginalRelease() const { return F_sOriginalRelease; }
    const QString& Comment() const { return F_sComment; }

    const TVMID3Header& Header() const { return F_rHeader; }

private:
    void Clear();
    bool ReadVersion2(QIODevice& ADevice);
    bool ReadVersion1(QIODevice& ADevice);
    void ReadFrames(QIODevice& ADevice);
    // Reads the frame header at APos of ATag (tag bytes up to AEnd) into F_rFrame and the
    // frame's text bytes into APayload; false when no frame starts there.
    bool ReadFrameHeader(const QByteArray& ATag, qint64 APos, qint64 AEnd, QByteArray& APayload);
    void DecodeFrame(const QByteArray& APayload);
    QString* TextField(const QString& AID);

    QString F_sFileName;
    QString F_sVersion;
    quint8 F_iVer = 0;
    quint8 F_iMajor = 0;
    quint8 F_iRev = 0;
    QString F_sTrack;
    QString F_sSeries;
    QString F_sTitle;
    QString F_sSubTitle;
    QString F_sAlbum;
    QString F_sAuthor;
    QString F_sBand;
    QString F_sConductor;
    QString F_sComposer;
    QString F_sWriter;
    QString F_sTranslator;
    QString F_sPublisher;
    QString F_sGenre;
    QString F_sLength;
    QString F_sYear;
    QString F_sDate;
    QString F_sLylic;
    QString F_sOriginalAlbum;
    QString F_sOriginalWriter;
    QString F_sOriginalAuthor;
    QString F_sOriginalRelease;
    QString F_sComment;
    TVMID3Header F_rHeader;
    TVMID3Frame F_rFrame;
};

// AText without the spaces, tabs, CR, LF, NUL and other control characters at both ends.
QString VMID3Trim(const QString& AText);
