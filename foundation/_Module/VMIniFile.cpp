/*
 * Holds a settings file in memory as named sections of keys and values, and converts between that
 * form and text. Loading decodes the bytes, cuts them into lines and feeds them to SetStrings;
 * saving collects the lines with GetStrings, encodes them into a buffer and replaces the file as a
 * whole. Changes stay in memory until UpdateFile or UpdateFileOwnerOnly is called, and the
 * destructor does not save. FSections stores plain pointers to the sections, so this class has to
 * delete them itself. FindSection remembers its last hit in FCacheSection, which must be reset
 * whenever that section is freed.
 */
#include "VMIniFile.h"

#include "VERarSystem.h"

#include "MECSUtils.h"
#include "VERarFile.h"
#include "VERarString.h"
#include "VMAnsi.h"
#include "VMLog.h"
#include "VMProperties.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QStringDecoder>

#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString CheckSectionNameSection = u"TVMIniFile.CheckSectionName(const AName: String): String"_s;
const QString UpdateFileSection = u"TVMIniFile.UpdateFile(const ATryNum: Integer; const ARetrySleep: Integer)"_s;
const QString SaveToStreamSection = u"TVMIniFile.SaveToStream(AStream: TStream)"_s;
const QString StreamNotAssigned = u"Stream is not Assigned."_s;
const QString GetIniDataFailed = u"Get Ini Data is failed."_s;


// The folder part of a path ("" for a bare file name).
QString folderOf(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(u'/');
    if (slash < 0) return QString();
    // For "/settings.ini" the slash is at 0 and left(0) would give the empty text that stands for
    // a bare file name, so the root folder is returned by itself.
    if (slash == 0) return u"/"_s;
    return APath.left(slash);
}

// Splits at CR LF, CR or LF; a trailing line break adds no empty line.
QStringList splitLines(const QString& AText)
{
    QStringList lines;
    const qsizetype n = AText.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText[i];
        if (c != u'\r' && c != u'\n') continue;
        lines.append(AText.mid(start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise count as a second break and add
        // an empty line.
        if (c == u'\r' && i + 1 < n && AText[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    // For "a\r\nb\n" start ends at 5, the length of the text, so nothing follows "b". Text without
    // a final line break still gives its last line here.
    if (start < n) lines.append(AText.mid(start));
    return lines;
}

QString decodeWith(QStringDecoder::Encoding AEncoding, QByteArrayView ABytes, bool& AInvalid)
{
    QStringDecoder decoder(AEncoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(ABytes);
    AInvalid = decoder.hasError();
    return text;
}

// Text of a settings file: by its byte-order mark, else CP932. AInvalid tells whether
// undecodable bytes were replaced.
QString decodeText(const QByteArray& ABytes, bool& AInvalid)
{
    const QByteArrayView bytes(ABytes);
    // The mark's own bytes, three for UTF-8 and two for UTF-16, are cut off before decoding, so
    // that the text begins with its first real character.
    if (bytes.startsWith("\xEF\xBB\xBF")) return decodeWith(QStringDecoder::Utf8, bytes.sliced(3), AInvalid);
    if (bytes.startsWith("\xFF\xFE")) return decodeWith(QStringDecoder::Utf16LE, bytes.sliced(2), AInvalid);
    if (bytes.startsWith("\xFE\xFF")) return decodeWith(QStringDecoder::Utf16BE, bytes.sliced(2), AInvalid);
    QString text = VMAnsiDecode(ABytes);
    // CP932 holds no U+FFFD: each one stands for bytes that did not decode.
    AInvalid = text.contains(QChar::ReplacementCharacter);
    return text;
}

void logInvalidBytes(const QString& ASection, const QString& AIniFile)
{
    VMLog(ASection, u"Undecodable bytes replaced by U+FFFD: \"%1\""_s.arg(AIniFile), TVMLogType::ltExclamation);
}

// UpdateFile chooses the message of its exception by this result: OpenFailed means that no data
// was written, WriteFailed that writing or the final replacement failed.
enum class TWriteResult { Done, OpenFailed, WriteFailed };

// Replaces APath by AData as a whole: the new text goes to a temporary file beside it,
// which then takes the file's place. A file without write permission is left alone.
TWriteResult writeWhole(const QString& APath, const QByteArray& AData, QString& AError)
{
    const QFileInfo info(APath);
    // Replacing a file by renaming depends on the rights to the folder, so the permission of the
    // file itself is asked for here. A file that does not exist yet passes and is created.
    if (info.exists() && !info.isWritable()) {
        AError = u"The file is read-only."_s;
        return TWriteResult::OpenFailed;
    }
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly)) {
        AError = file.errorString();
        return TWriteResult::OpenFailed;
    }
    constexpr qsizetype BlockSize = 1048576;
    // Writes blocks of at most 1048576 bytes: 2500000 bytes go out as two full blocks and one of
    // 402848. Empty data skips the loop and commit leaves an empty file.
    for (qsizetype offset = 0; offset < AData.size(); offset += BlockSize) {
        const QByteArrayView block = QByteArrayView(AData).sliced(offset, qMin(BlockSize, AData.size() - offset));
        if (file.write(block.data(), block.size()) != block.size()) {
            AError = file.errorString();
            // Discards the temporary file, so the target keeps its earlier content.
            file.cancelWriting();
            return TWriteResult::WriteFailed;
        }
    }
    if (!file.commit()) {
        AError = file.errorString();
        return TWriteResult::WriteFailed;
    }
    return TWriteResult::Done;
}

}  // namespace

// --- TVMIniSection ---------------------------------------------------------------------

TVMIniSection::TVMIniSection(TVMIniFile* AOwner, const QString& AName)
    : FOwner(AOwner), FName(AName), FKeys(std::make_unique<TVMProperties>())
{
}

TVMIniSection::~TVMIniSection() = default;

void TVMIniSection::Clear()
{
    // Only the keys go; the section stays in its file object. As long as it has no keys, the next
    // save removes it through EraseEmptySection.
    FKeys->Clear();
}

void TVMIniSection::GetStrings(QStringList* AStrings) const
{
    const QString section = u"TVMIniSection.GetStrings(AStrings: TStrings)"_s;
    if (!AStrings) throw EVMException(u"Argument \"AStrings\" isnot Assigned"_s, section);
    for (const TVMProperty* property : FKeys->GetListAsOrderedByNo()) {
        try {
            const QString value = FKeys->GetString(property->Key());
            // Values are kept without fences in the bag; the fence is added only on the way out
            // and UnfenceValue takes it off again on loading.
            AStrings->append(property->Key() + u'=' + FOwner->FenceValue(value));
        } catch (...) {
            throw EVMException(GetIniDataFailed, section, std::current_exception());
        }
    }
}

// --- TVMIniFile: life and properties ----------------------------------------------------

TVMIniFile::TVMIniFile(const QString& AIniFile)
    : FIniFile(AIniFile), FSections(std::make_unique<TVMProperties>())
{
    // A missing file is no error here: the object starts empty and UpdateFile can create the file
    // later.
    if (!VMFileExists(FIniFile)) return;
    try {
        LoadFromFile();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the sections read
        // so far must be freed here.
        Clear();
        throw;
    }
}

TVMIniFile::~TVMIniFile()
{
    Clear();
}

void TVMIniFile::SetIniFile(const QString& AValue)
{
    Clear();
    // File names are told apart by letter case.
    if (AValue == FIniFile) return;
    FIniFile = AValue;
    if (VMFileExists(FIniFile)) LoadFromFile();
}

bool TVMIniFile::CaseSensitive() const
{
    return FSections->CaseSensitive();
}

void TVMIniFile::SetCaseSensitive(bool AValue)
{
    if (AValue == CaseSensitive()) return;
    // Each section gets its case rule when AddSection creates it, so the sections are thrown away
    // and built again from the file. Values not yet written are lost, and LoadFromFile throws when
    // the file does not exist.
    Clear();
    FSections->SetCaseSensitive(AValue);
    LoadFromFile();
}

// Returns the trimmed name or throws. A name has to survive as one "[name]" line: a line break
// would split that line, and SetStrings accepts no header with "=" in it.
QString TVMIniFile::CheckAndCleanSectionName(const QString& AName)
{
    const QString name = VMTrim(AName);
    if (name.isEmpty()) throw EVMException(u"Section Name Is Empty."_s, CheckSectionNameSection);
    if (name.contains(u'\r'))
        throw EVMIniInvalidValue(u"Include KeyCode \"CR\"  in Value:"_s + AName, CheckSectionNameSection);
    if (name.contains(u'\n'))
        throw EVMIniInvalidValue(u"Include KeyCode \"LF\"  in Value"_s + AName, CheckSectionNameSection);
    if (name.contains(u'='))
        throw EVMException(u"Include \"=\" in Section Name  :"_s + AName, CheckSectionNameSection);
    return name;
}

// --- Loading and saving ---------------------------------------------------------------

void TVMIniFile::LoadFromFile()
{
    // This check comes before Clear, so a missing file leaves the present sections alone. When
    // opening fails further down, they are already gone.
    if (!VMFileExists(FIniFile)) throw EVMException(u"File Not Found."_s, u"LoadFromFile"_s);
    Clear();
    // Loading only reads: a file the user may not write still loads, and only writing it
    // fails (UpdateFile replaces the file as a whole and never writes through this stream).
    const std::unique_ptr<TVMFileStream> stream = VMOpenFile(FIniFile, true, false, false, 5, 1000);
    if (!stream) throw EVMException(u"File Open is Failed."_s, u"LoadFromFile"_s);
    stream->seek(0);
    LoadFromStream(stream.get());
}

// Adds to the sections already present; a caller who wants only the stream's content calls Clear
// first, as LoadFromFile does.
void TVMIniFile::LoadFromStream(QIODevice* AStream)
{
    const QString section = u"TVMIniFile.LoadFromStream(AStream: TStream)"_s;
    if (!AStream) throw EVMException(StreamNotAssigned, section);
    bool invalid = false;
    const QString text = decodeText(AStream->readAll(), invalid);
    if (invalid) logInvalidBytes(section, FIniFile);
    // The fix-up runs for every encoding, also for text found by a byte-order mark, and has its
    // counterpart in SaveToStream. LoadFromUTFStream does without it.
    LoadText(FixCP932ToUnicode(text));
}

void TVMIniFile::LoadFromUTFStream(QIODevice* AStream)
{
    const QString section = u"TVMIniFile.LoadFromUTFStream(AStream: TStream)"_s;
    if (!AStream) throw EVMException(StreamNotAssigned, section);
    QByteArray bytes = AStream->readAll();
    // The mark is optional here: the bytes are read as UTF-8 with or without it.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    bool invalid = false;
    const QString text = decodeWith(QStringDecoder::Utf8, bytes, invalid);
    if (invalid) logInvalidBytes(section, FIniFile);
    LoadText(text);
}

void TVMIniFile::LoadText(const QString& AText)
{
    SetStrings(splitLines(AText));
}

void TVMIniFile::SaveToStream(QIODevice* AStream)
{
    if (!AStream) throw EVMException(StreamNotAssigned, SaveToStreamSection);
    try {
        // Saving changes the table itself: sections without keys are freed, so a pointer to an
        // empty section must not be used after this call.
        EraseEmptySection(nullptr);
        QStringList lines;
        GetStrings(&lines);
        QString text;
        for (const QString& line : std::as_const(lines)) text += line + u"\r\n"_s;
        // The fix-up may not add line breaks, but the text is cut into lines again so
        // that every line break leaves as CR LF.
        QString out;
        for (const QString& line : splitLines(FixUnicodeToCP932(text))) out += line + u"\r\n"_s;
        // The text leaves through VMAnsiEncode whatever encoding it was loaded from.
        const QByteArray bytes = VMAnsiEncode(out);
        if (AStream->write(bytes) != bytes.size()) throw Exception(AStream->errorString());
        // Goes back to the start so that the caller can read what was written; a stream that can't
        // seek therefore ends in the exception below.
        if (!AStream->seek(0)) throw Exception(AStream->errorString());
    } catch (...) {
        throw EVMException(u"Save to Stream is Failed."_s, SaveToStreamSection);
    }
}

void TVMIniFile::SetStrings(const QStringList& AStrings)
{
    // Lines are merged into the existing table: a header whose section is known continues that
    // section. While current is null, at the start or after a refused header, key lines are
    // dropped.
    FCacheSection = nullptr;
    TVMIniSection* current = nullptr;
    for (qsizetype i = 0; i < AStrings.size(); ++i) {
        const QString& raw = AStrings[i];
        // The length is measured before trimming, so blanks at the ends count towards the limit. A
        // line of exactly VMIniMaxLineLength characters is still accepted.
        if (raw.size() > VMIniMaxLineLength) {
            VMLog(u"TVMIniFile.SetStrings"_s,
                  u"Line %1 dropped: %2 characters, more than %3: \"%4\""_s.arg(
                      QString::number(i + 1), QString::number(raw.size()), QString::number(VMIniMaxLineLength),
                      FIniFile),
                  TVMLogType::ltExclamation);
            continue;
        }
        const QString line = VMTrim(raw);
        if (line.isEmpty()) continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            // "[ Main ]" has 8 characters; the 6 between the brackets are trimmed to "Main".
            const QString name = VMTrim(line.mid(1, line.size() - 2));
            if (name.isEmpty()) continue;
            if (name.contains(u'=')) {
                // No section can have this name: the header is a malformed line, and the keys
                // under it are dropped with it rather than given to the section before.
                VMLog(u"TVMIniFile.SetStrings"_s,
                      u"Line %1 dropped with its keys: \"%2\" names no section: \"%3\""_s.arg(
                          QString::number(i + 1), line, FIniFile),
                      TVMLogType::ltExclamation);
                current = nullptr;
                continue;
            }
            current = FindSection(name);
            if (!current) current = AddSection(name, 0);
            continue;
        }
        if (!current) continue;
        QString key, value;
        // A line that does not split into a pair, or whose key is empty, is passed over without a
        // log entry.
        if (!VMSplitPair(line, u"="_s, key, value) || key.isEmpty()) continue;
        current->FKeys->SetString(key, UnfenceValue(value));
    }
}

void TVMIniFile::GetStrings(QStringList* AStrings) const
{
    const QString section = u"TVMIniFile.GetStrings(AStrings: TStrings)"_s;
    if (!AStrings) throw EVMException(u"Argument \"AStrings\" isnot Assigned"_s, section);
    // FSections is filled through SetPointer alone, always with a TVMIniSection, and the unchecked
    // casts below rely on that.
    for (const TVMProperty* property : FSections->GetListAsOrderedByNo()) {
        try {
            const TVMIniSection* iniSection =
                static_cast<const TVMIniSection*>(static_cast<const TVMPointerProperty*>(property)->Value);
            AStrings->append(u'[' + iniSection->FName + u']');
            iniSection->GetStrings(AStrings);
            // The blank line only separates the sections for a reader; SetStrings skips it on
            // loading.
            AStrings->append(QString());
        } catch (...) {
            throw EVMException(GetIniDataFailed, section, std::current_exception());
        }
    }
}

void TVMIniFile::UpdateFile(quint32 ATryNum, quint32 ARetrySleep)
{
    if (!VMForceDirectories(folderOf(FIniFile)))
        throw EVMException(u"ForceDirectories is Failed:"_s + FIniFile, QString());

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // The text is built once, before the file is touched. A failure here leaves the file alone,
    // and each attempt below writes the same bytes.
    SaveToStream(&buffer);

    TWriteResult result = TWriteResult::OpenFailed;
    QString error;
    // ATryNum counts the repeats, so 0 still makes one attempt and 3 makes up to four. The counter
    // is 64 bits wide because a 32-bit one could never exceed an ATryNum of 4294967295 and the
    // loop would not end.
    for (quint64 attempt = 0; attempt <= ATryNum; ++attempt) {
        // The wait is capped at INT_MAX before the conversion, since a larger value would not fit
        // an int.
        if (attempt > 0) VMRetrySleep(int(qMin<quint32>(ARetrySleep, quint32(INT_MAX))));
        result = writeWhole(FIniFile, buffer.data(), error);
        if (result == TWriteResult::Done) return;
        VMLog(u"TVMIniFile.UpdateFile"_s, u"Cannot write file \"%1\". %2"_s.arg(FIniFile, error),
              TVMLogType::ltExclamation);
    }
    // The result of the last attempt decides which exception is thrown; earlier failures are found
    // in the log only.
    if (result == TWriteResult::OpenFailed) throw EVMException(u"Open File is Failed."_s, UpdateFileSection);
    throw EVMException(u"Save File is Failed:"_s + error, UpdateFileSection);
}

void TVMIniFile::UpdateFileOwnerOnly(quint32 ATryNum, quint32 ARetrySleep)
{
    // The whole-file write takes over the permissions of the file it replaces.
    const QByteArray native = QFile::encodeName(FIniFile);
    bool made = false;
    struct stat info {};
    if (::stat(native.constData(), &info) == 0) {
        // Bits for the group or others (077) are removed before the new content is written: mode
        // 0644 becomes 0600. Files that already belong to the owner alone, and anything but a
        // regular file, are not changed.
        if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) ::chmod(native.constData(), info.st_mode & 0700);
    } else if (!FIniFile.isEmpty() && VMForceDirectories(folderOf(FIniFile))) {
        // Creates an empty file with mode 0600 for the write to take its permissions from. O_EXCL
        // makes the call fail when the name has come into being meanwhile, so made is true only
        // for a file created here.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            made = true;
        }
    }
    try {
        UpdateFile(ATryNum, ARetrySleep);
    } catch (...) {
        // Removes the empty file again, since a later load would take it for a settings file
        // without sections. A file that existed before is kept.
        if (made) ::unlink(native.constData());
        throw;
    }
}

// --- Sections and keys ------------------------------------------------------------------

TVMIniSection* TVMIniFile::SectionAt(int AIndex) const
{
    return static_cast<TVMIniSection*>(FSections->GetPointer(AIndex));
}

void TVMIniFile::FreeSection(TVMIniSection* ASection) noexcept
{
    // Callers take the section out of FSections themselves, before this call. The cache must let
    // go of it too, or FindSection would read freed memory.
    if (FCacheSection == ASection) FCacheSection = nullptr;
    delete ASection;
}

void TVMIniFile::Clear()
{
    // The sections are deleted while the table still lists them; after FSections->Clear() their
    // pointers would be lost.
    for (int i = 0; i < FSections->Count(); ++i) delete SectionAt(i);
    FSections->Clear();
    FCacheSection = nullptr;
}

TVMIniSection* TVMIniFile::AddSection(const QString& ASection, int ACapacity)
{
    const QString name = CheckAndCleanSectionName(ASection);
    // An existing section is returned with its keys untouched, and a positive ACapacity is then
    // added to the capacity it has. For a new section it is the starting capacity.
    if (TVMProperty* found = FSections->FindItem(name)) {
        TVMIniSection* existing =
            static_cast<TVMIniSection*>(static_cast<TVMPointerProperty*>(found)->Value);
        if (ACapacity > 0) existing->FKeys->SetCapacity(existing->FKeys->Capacity() + ACapacity);
        return existing;
    }
    // The unique_ptr owns the new section until SetPointer has stored it, so an exception frees
    // it; release() then leaves it to the table.
    auto added = std::make_unique<TVMIniSection>(this, name);
    try {
        added->FKeys->SetCaseSensitive(CaseSensitive());
        if (ACapacity > 0) added->FKeys->SetCapacity(ACapacity);
        FSections->SetPointer(name, added.get());
    } catch (...) {
        throw EVMException(u"Section Add Failed...:"_s + name,
                           u"TVMIniFile.AddSection(const ASection: String): TVMIniSection"_s,
                           std::current_exception());
    }
    return added.release();
}

TVMIniSection* TVMIniFile::AddOrFindSection(const QString& ASection)
{
    if (TVMIniSection* found = FindSection(ASection)) return found;
    return AddSection(ASection, 0);
}

TVMIniSection* TVMIniFile::FindSection(const QString& ASection)
{
    const QString name = CheckAndCleanSectionName(ASection);
    // Uses the same case rule as the table, so the shortcut can't find a section that a full
    // lookup would miss.
    if (FCacheSection && VMSameText(FCacheSection->FName, name, CaseSensitive())) return FCacheSection;
    TVMProperty* found = FSections->FindItem(name);
    // A failed lookup stores null, which means "nothing remembered" and not "known to be missing":
    // the next call searches again and finds a section added in between.
    FCacheSection =
        found ? static_cast<TVMIniSection*>(static_cast<TVMPointerProperty*>(found)->Value) : nullptr;
    return FCacheSection;
}

void TVMIniFile::EraseSection(const QString& ASection)
{
    const QString name = CheckAndCleanSectionName(ASection);
    int index = 0;
    TVMProperty* found = FSections->FindItem(name, index);
    if (!found) return;
    TVMIniSection* section = static_cast<TVMIniSection*>(static_cast<TVMPointerProperty*>(found)->Value);
    // The table entry goes first, while the pointer is held in section, so that FSections at no
    // time lists a freed section.
    FSections->Delete(index);
    FreeSection(section);
}

void TVMIniFile::EraseEmptySection(TVMIniSection* ASection)
{
    FCacheSection = nullptr;
    // Runs backwards because Delete moves the later entries down. With sections 1 and 2 of three
    // empty, going forwards would delete 1, move 2 into its place and then step past it.
    for (int i = FSections->Count() - 1; i >= 0; --i) {
        TVMIniSection* section = SectionAt(i);
        // With ASection given only that section is considered, and it stays when it has keys.
        if (ASection && section != ASection) continue;
        if (section->FKeys->Count() == 0) {
            FSections->Delete(i);
            FreeSection(section);
        }
        if (ASection) break;
    }
}

bool TVMIniFile::SectionRename(const QString& ASection, const QString& ANewName)
{
    const QString sectionSig = u"TVMIniFile.SectionRename(const ASection, ANewName: String)"_s;
    const QString oldName = CheckAndCleanSectionName(ASection);
    const QString newName = CheckAndCleanSectionName(ANewName);
    // Names that are equal under the case rule count as success without any change: when case is
    // ignored, renaming "main" to "Main" keeps the old spelling.
    if (VMSameText(oldName, newName, CaseSensitive())) return true;
    int index = 0;
    TVMProperty* found = FSections->FindItem(oldName, index);
    if (!found) throw EVMException(u"Section Not Found."_s, sectionSig);
    // Renaming onto another section would leave one of the two unreachable.
    if (FSections->ItemExists(newName)) {
        VMLog(sectionSig, u"Section \"%1\" not renamed: \"%2\" exists already."_s.arg(oldName, newName),
              TVMLogType::ltExclamation);
        return false;
    }
    TVMIniSection* section = static_cast<TVMIniSection*>(static_cast<TVMPointerProperty*>(found)->Value);
    FSections->Delete(index);
    // The section object stays the same, so pointers to it and the cache remain valid; the cache
    // compares with FName and therefore answers to the new name.
    section->FName = newName;
    try {
        FSections->SetPointer(newName, section);
    } catch (...) {
        // At this point the table no longer lists the section, so nothing else would free it.
        FreeSection(section);
        throw;
    }
    return true;
}

bool TVMIniFile::SectionExists(const QString& ASection)
{
    return FindSection(ASection) != nullptr;
}

bool TVMIniFile::KeyExists(const QString& ASection, const QString& AKey)
{
    const TVMIniSection* section = FindSection(ASection);
    return section && section->FKeys->ItemExists(AKey);
}

bool TVMIniFile::KeyOfArrayExists(const QString& ASection, const QString& AKey)
{
    // An array is recognised by its count entry alone: for "List" the key "List.Count" is looked
    // up, not the elements.
    return KeyExists(ASection, AKey + u".Count"_s);
}

int TVMIniFile::SectionCount() const
{
    return FSections->Count();
}

void TVMIniFile::ReadSections(QStringList* ASections) const
{
    if (!ASections)
        throw EVMException(u"Argument \"ASections\" isnot Assigned"_s,
                           u"TVMIniFile.ReadSections(ASections: TStrings)"_s);
    // Names are appended; what ASections already holds stays in front of them. The same goes for
    // the other Read methods that fill a list.
    ASections->append(FSections->GetKeysArray());
}

void TVMIniFile::ReadSectionsInOrder(QStringList* ASections) const
{
    if (!ASections)
        throw EVMException(u"Argument \"ASections\" isnot Assigned"_s,
                           u"TVMIniFile.ReadSectionsInOrder(ASections: TStrings)"_s);
    for (const TVMProperty* property : FSections->GetListAsOrderedByNo())
        ASections->append(
            static_cast<const TVMIniSection*>(static_cast<const TVMPointerProperty*>(property)->Value)->FName);
}

void TVMIniFile::ReadKeys(const QString& ASection, QStringList* AKeys)
{
    if (!AKeys)
        throw EVMException(u"Argument \"AKeys\" isnot Assigned"_s,
                           u"TVMIniFile.ReadSection(const ASection: String; AKeys: TStrings)"_s);
    // An unknown section adds nothing and raises no error, whereas a list pointer of null or an
    // invalid section name throws.
    if (const TVMIniSection* section = FindSection(ASection)) AKeys->append(section->FKeys->GetKeysArray());
}

void TVMIniFile::ReadValues(const QString& ASection, QStringList* AValues)
{
    if (!AValues)
        throw EVMException(u"Argument \"AValues\" isnot Assigned"_s,
                           u"TVMIniFile.ReadValues(const ASection: String; AValues: TStrings)"_s);
    const TVMIniSection* section = FindSection(ASection);
    if (!section) return;
    for (int i = 0; i < section->FKeys->Count(); ++i)
        AValues->append(section->FKeys->GetString(section->FKeys->GetKeys(i)));
}

void TVMIniFile::DeleteKey(const QString& ASection, const QString& AKey)
{
    if (TVMIniSection* section = FindSection(ASection)) section->FKeys->Delete(AKey);
}

void TVMIniFile::IncludeSectionCapacity(const QString& ASection, int AValue)
{
    TVMIniSection* section = FindSection(ASection);
    // AValue is added to the present capacity: 10 and a value of 5 give 15. Zero, negative values
    // and unknown sections change nothing.
    if (section && AValue > 0) section->FKeys->SetCapacity(section->FKeys->Capacity() + AValue);
}

// --- Strings ----------------------------------------------------------------------------

std::optional<QString> TVMIniFile::FindValue(const QString& ASection, const QString& AKey)
{
    const TVMIniSection* section = FindSection(ASection);
    if (!section) return std::nullopt;
    QString value;
    // An empty optional means that the section or the key is missing. A key stored with an empty
    // text gives that empty text, so ReadString falls back to ADefault only for a missing one.
    if (!section->FKeys->TryGetString(AKey, value)) return std::nullopt;
    return value;
}

QString TVMIniFile::ReadString(const QString& ASection, const QString& AKey, const QString& ADefault)
{
    return FindValue(ASection, AKey).value_or(ADefault);
}

void TVMIniFile::WriteString(const QString& ASection, const QString& AKey, const QString& AValue)
{
    // Creates the section when it does not exist yet. The value is stored without a fence, which
    // GetStrings adds on saving.
    AddOrFindSection(ASection)->FKeys->SetString(AKey, AValue);
}

// --- Fences -----------------------------------------------------------------------------

namespace {

QChar fenceChar(TVMIniFence AFence)
{
    // Anything but fcDoubleQuote gives the single quote, so callers must deal with fcNone before
    // they ask.
    return AFence == TVMIniFence::fcDoubleQuote ? u'"' : u'\'';
}

}  // namespace

QString TVMIniFile::FenceValue(const QString& AValue) const
{
    if (FFence == TVMIniFence::fcNone) return AValue;
    const QChar q = fenceChar(FFence);
    QString doubled = AValue;
    // Fence characters inside the value are doubled so that they can be told from the closing one:
    // with single quotes O'Neil becomes 'O''Neil'.
    doubled.replace(q, QString(2, q));
    return q + doubled + q;
}

QString TVMIniFile::UnfenceValue(const QString& AValue) const
{
    if (FFence == TVMIniFence::fcNone) return AValue;
    const QChar q = fenceChar(FFence);
    // A value that does not begin with the fence character is taken as it is, so files written
    // without fences can still be read.
    if (!AValue.startsWith(q)) return AValue;
    QString value;
    const qsizetype n = AValue.size();
    // Starts behind the opening fence. "a""b"x gives a"b: the doubled quote adds one character,
    // and the quote before x closes the value. A value that is just one quote skips the loop and
    // comes out empty.
    for (qsizetype i = 1; i < n; ++i) {
        if (AValue[i] != q) {
            value += AValue[i];
        } else if (i + 1 < n && AValue[i + 1] == q) {
            value += q;
            ++i;
        } else {
            return value;  // the closing fence; what follows it is dropped
        }
    }
    // Never closed: taken unchanged unless it ends with the fence character.
    return AValue.endsWith(q) ? value : AValue;
}
