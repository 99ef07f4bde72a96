/*
 * Keeps a registry as trees of keys and values, each held as text in one file per root key. Every
 * TVMRegistry call starts from the store: a lookup parses the file into a tree owned by the caller
 * and searches that copy, while a change runs as a callback inside Update, which reads a fresh
 * tree, lets the callback edit it and formats the whole tree back to disk. Pointers from Find,
 * Make and FindValue point into such a tree, so they last only as long as it does and until the
 * vectors holding them change. One mutex covers the read-change-write cycle and another covers the
 * choice of default store.
 */
#include "VMRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Changes to any file store of this process, one at a time.
std::mutex g_storeLock;

// Guards only the pointer below, not the contents of the store it refers to.
std::mutex g_defaultLock;
std::shared_ptr<TVMRegistryStore> g_defaultStore;

// Empty parts are dropped, so "\A\\B\" gives A, B. An empty key gives an empty list, which Find
// and Make resolve to the key they are called on.
QStringList keyPath(const QString& AKey)
{
    return AKey.split(u'\\', Qt::SkipEmptyParts);
}

bool sameName(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// The inverse of readQuoted: a\b"c becomes a\\b\"c. Line breaks have to be escaped because Parse
// splits the text into lines before it looks at quotes, so a raw one would cut the value in two.
QString escaped(const QString& AText)
{
    QString result;
    result.reserve(AText.size() + 2);
    for (const QChar c : AText) {
        if (c == u'\\' || c == u'"')
            result += u'\\', result += c;
        else if (c == u'\n')
            result += u"\\n"_s;
        else if (c == u'\r')
            result += u"\\r"_s;
        else
            result += c;
    }
    return result;
}

// Reads a quoted text starting at APos (on the opening quote); APos ends after the closing
// quote. False for a text that is not closed.
bool readQuoted(const QString& ALine, qsizetype& APos, QString& AText)
{
    AText.clear();
    for (qsizetype i = APos + 1; i < ALine.size(); ++i) {
        const QChar c = ALine[i];
        if (c == u'"') {
            APos = i + 1;
            return true;
        }
        if (c == u'\\' && i + 1 < ALine.size()) {
            const QChar next = ALine[++i];
            AText += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
            continue;
        }
        AText += c;
    }
    return false;
}

// Writes the key's header even when it has no values, so that empty keys survive a save and
// reload. The keys below follow by recursion, each with its full path, so the file needs no
// nesting.
void formatKey(const TVMRegistryKey& AKey, const QString& APath, QString& AOut)
{
    AOut += u'[' + APath + u"]\n"_s;
    for (const TVMRegistryValue& value : AKey.Values) {
        AOut += value.Name.isEmpty() ? u"@"_s : u'"' + escaped(value.Name) + u'"';
        // The cast to unsigned gives the eight-digit form for negative numbers too: 42 is written
        // as 0000002a and -1 as ffffffff. Parse casts back to signed.
        if (value.IsNumber)
            AOut += u"=dword:"_s + QString::number(quint32(value.Number), 16).rightJustified(8, u'0') + u'\n';
        else
            AOut += u"=\""_s + escaped(value.Text) + u"\"\n"_s;
    }
    AOut += u'\n';
    for (const TVMRegistryKey& key : AKey.Keys) formatKey(key, APath.isEmpty() ? key.Name : APath + u'\\' + key.Name, AOut);
}

}  // namespace

// The empty result also serves as the test for an unknown root: FileOf and the TVMRegistry
// operations refuse such a root because of it.
QString VMRegistryRootName(quint64 ARoot)
{
    switch (ARoot) {
    case HKEY_CLASSES_ROOT:
        return u"HKEY_CLASSES_ROOT"_s;
    case HKEY_CURRENT_USER:
        return u"HKEY_CURRENT_USER"_s;
    case HKEY_LOCAL_MACHINE:
        return u"HKEY_LOCAL_MACHINE"_s;
    case HKEY_USERS:
        return u"HKEY_USERS"_s;
    case HKEY_PERFORMANCE_DATA:
        return u"HKEY_PERFORMANCE_DATA"_s;
    case HKEY_CURRENT_CONFIG:
        return u"HKEY_CURRENT_CONFIG"_s;
    case HKEY_DYN_DATA:
        return u"HKEY_DYN_DATA"_s;
    default:
        return {};
    }
}

// --- Keys -------------------------------------------------------------------------------------

TVMRegistryKey* TVMRegistryKey::Find(const QStringList& APath)
{
    // An empty path returns this key itself. The pointer refers to an element of a vector and must
    // not be kept once keys are added or removed there.
    TVMRegistryKey* key = this;
    for (const QString& part : APath) {
        const auto it = std::find_if(key->Keys.begin(), key->Keys.end(),
                                     [&](const TVMRegistryKey& AKey) { return sameName(AKey.Name, part); });
        if (it == key->Keys.end()) return nullptr;
        key = &*it;
    }
    return key;
}

// A key that already exists keeps its stored spelling; a new one takes the spelling of the path.
TVMRegistryKey& TVMRegistryKey::Make(const QStringList& APath)
{
    TVMRegistryKey* key = this;
    for (const QString& part : APath) {
        auto it = std::find_if(key->Keys.begin(), key->Keys.end(),
                               [&](const TVMRegistryKey& AKey) { return sameName(AKey.Name, part); });
        if (it == key->Keys.end()) {
            key->Keys.push_back(TVMRegistryKey{part, {}, {}});
            // push_back may have moved the elements, so the iterator is taken anew. The key
            // pointer itself stays good, because only the vector below it grew.
            it = key->Keys.end() - 1;
        }
        key = &*it;
    }
    return *key;
}

TVMRegistryValue* TVMRegistryKey::FindValue(const QString& AName)
{
    const auto it =
        std::find_if(Values.begin(), Values.end(), [&](const TVMRegistryValue& AValue) { return sameName(AValue.Name, AName); });
    return it == Values.end() ? nullptr : &*it;
}

// --- File store ---------------------------------------------------------------------------------

TVMRegistryFileStore::TVMRegistryFileStore(const QString& AFolder) : FFolder(AFolder) {}

QString TVMRegistryFileStore::FileOf(quint64 ARoot) const
{
    const QString name = VMRegistryRootName(ARoot);
    return name.isEmpty() ? QString() : QDir(FFolder).filePath(name + u".ini"_s);
}

bool TVMRegistryFileStore::CanWrite(quint64 ARoot)
{
    const QString file = FileOf(ARoot);
    if (file.isEmpty()) return false;
    const QFileInfo info(file);
    // The folder must be writable as well as the file, because QSaveFile writes a temporary file
    // beside the target and then renames it.
    if (info.exists()) return info.isFile() && info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
    // The folder is made on the first change: the nearest existing folder must allow it.
    QFileInfo folder(info.absolutePath());
    while (!folder.exists()) {
        const QString parent = folder.absolutePath();
        // The top of the file system is its own parent; without this test the climb would not end
        // if nothing on the way existed.
        if (parent == folder.absoluteFilePath()) return false;
        folder = QFileInfo(parent);
    }
    return folder.isDir() && folder.isWritable();
}

// Takes no lock: Update calls it while holding g_storeLock, which is not recursive. Other readers
// see either the old or the new file, since a save replaces the file by a rename.
bool TVMRegistryFileStore::Read(quint64 ARoot, TVMRegistryKey& ARootKey)
{
    const QString path = FileOf(ARoot);
    if (path.isEmpty()) return false;
    ARootKey = TVMRegistryKey{};
    QFile file(path);
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) return false;
    ARootKey = Parse(QString::fromUtf8(file.readAll()));
    // readAll cannot report a failure itself, so the error is asked for afterwards. On false the
    // tree may hold just part of the file and must not be used.
    return file.error() == QFileDevice::NoError;
}

// AChange runs under the lock, so it must not call Update of a file store again, or the thread
// would block on itself. True means that nothing failed, not that something was changed: a
// callback that declines also gives true, and callers who need to know keep a flag of their own.
bool TVMRegistryFileStore::Update(quint64 ARoot, const std::function<bool(TVMRegistryKey&)>& AChange)
{
    std::lock_guard lock(g_storeLock);
    TVMRegistryKey root;
    if (!Read(ARoot, root)) return false;
    if (!AChange(root)) return true;
    const QString path = FileOf(ARoot);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray data = Format(root).toUtf8();
    // commit puts the new file in place. After a short write it is not reached, and the old file
    // stays as it was.
    return file.write(data) == data.size() && file.commit();
}

QString TVMRegistryFileStore::Format(const TVMRegistryKey& ARootKey)
{
    QString out;
    // The root's own values come first under "[]"; then every key, parents before children.
    if (!ARootKey.Values.empty()) {
        // A copy without the keys below, so that formatKey writes just the root's values here. The
        // keys are written by the loop after it, with paths that start at their own names.
        TVMRegistryKey values{QString(), ARootKey.Values, {}};
        formatKey(values, QString(), out);
    }
    for (const TVMRegistryKey& key : ARootKey.Keys) formatKey(key, key.Name, out);
    return out;
}

// Lines that do not fit the format are skipped rather than failing the whole file. They and the
// comment lines starting with ";" do not enter the tree, so the next Update writes the file
// without them.
TVMRegistryKey TVMRegistryFileStore::Parse(const QString& AText)
{
    TVMRegistryKey root;
    bool inKey = false;
    // Keys are found again by path for every value: a pointer into the tree would not
    // survive the vectors growing.
    QStringList currentPath;
    const QStringList lines = AText.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith(u';')) continue;
        if (line.startsWith(u'[')) {
            // The last bracket closes the header, so a key name may contain one: "[a]b]" names the
            // key a]b. The header "[]" gives an empty path, which is the root.
            const qsizetype close = line.lastIndexOf(u']');
            // After a header without a closing bracket, values are ignored until the next good
            // header, instead of landing in the previous key.
            inKey = close > 0;
            if (!inKey) continue;
            currentPath = keyPath(line.mid(1, close - 1));
            root.Make(currentPath);
            continue;
        }
        if (!inKey) continue;
        TVMRegistryValue value;
        qsizetype pos = 0;
        if (line.startsWith(u'@')) {
            pos = 1;
        } else if (!line.startsWith(u'"') || !readQuoted(line, pos, value.Name)) {
            continue;
        }
        // In "ab"="x" readQuoted leaves pos at 4, on the equals sign; for "@" it is 1.
        if (pos >= line.size() || line[pos] != u'=') continue;
        ++pos;
        if (line.mid(pos).startsWith(u"dword:"_s)) {
            bool ok = false;
            // Skips the six characters of "dword:". A number beyond 32 bits fails the conversion
            // and drops the line; ffffffff fits and becomes -1 in the signed field.
            const quint32 number = line.mid(pos + 6).trimmed().toUInt(&ok, 16);
            if (!ok) continue;
            value.IsNumber = true;
            value.Number = qint32(number);
        } else if (pos < line.size() && line[pos] == u'"') {
            if (!readQuoted(line, pos, value.Text)) continue;
        } else {
            continue;
        }
        TVMRegistryKey& key = root.Make(currentPath);
        // When a name occurs twice in a key, the later line wins, in the place of the first.
        if (TVMRegistryValue* existing = key.FindValue(value.Name))
            *existing = value;
        else
            key.Values.push_back(value);
    }
    return root;
}

// --- Default store ----------------------------------------------------------------------------

QString VMRegistryFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/TOLVEN/velto-mar/Registry/"_s;
}

std::shared_ptr<TVMRegistryStore> VMSetRegistryStore(std::shared_ptr<TVMRegistryStore> AStore)
{
    std::lock_guard lock(g_defaultLock);
    // Null when no store has been set or made yet; handing that null back later restores the same
    // state. TVMRegistry objects that already exist keep the store they were built with.
    std::shared_ptr<TVMRegistryStore> previous = std::move(g_defaultStore);
    g_defaultStore = std::move(AStore);
    return previous;
}

std::shared_ptr<TVMRegistryStore> VMRegistryStore()
{
    std::lock_guard lock(g_defaultLock);
    // Made on first use under the lock, so that threads asking at the same time share one store.
    if (!g_defaultStore) g_defaultStore = std::make_shared<TVMRegistryFileStore>(VMRegistryFolder());
    return g_defaultStore;
}

// --- TVMRegistry ------------------------------------------------------------------------------

TVMRegistry::TVMRegistry(std::shared_ptr<TVMRegistryStore> AStore)
    : FStore(AStore ? std::move(AStore) : VMRegistryStore())
{
}

// AFound points into ARoot, so the caller's tree must outlive it, and edits to that tree are not
// saved. Write access is tested before reading, so a root that may not be written fails here even
// when the key exists.
bool TVMRegistry::OpenKey(const QString& AKey, bool AMake, bool AFullAccess, TVMRegistryKey& ARoot,
                          TVMRegistryKey*& AFound)
{
    AFound = nullptr;
    if (VMRegistryRootName(FRootKey).isEmpty()) return false;
    if ((AFullAccess || AMake) && !FStore->CanWrite(FRootKey)) return false;
    if (!FStore->Read(FRootKey, ARoot)) return false;
    const QStringList path = keyPath(AKey);
    AFound = ARoot.Find(path);
    if (AFound || !AMake) return AFound != nullptr;
    if (!FStore->Update(FRootKey, [&](TVMRegistryKey& ARootKey) {
            // The key may have been made by another thread since the read above. Returning false
            // then avoids a needless write, and Update still succeeds.
            if (ARootKey.Find(path)) return false;
            ARootKey.Make(path);
            return true;
        }))
        return false;
    // Update worked on a tree of its own, so the caller's copy has to be read again to contain the
    // new key.
    if (!FStore->Read(FRootKey, ARoot)) return false;
    AFound = ARoot.Find(path);
    return AFound != nullptr;
}

bool TVMRegistry::Write(const QString& AKey, const TVMRegistryValue& AValue)
{
    if (VMRegistryRootName(FRootKey).isEmpty() || !FStore->CanWrite(FRootKey)) return false;
    const QStringList path = keyPath(AKey);
    // Making the key and setting the value happen in one Update, so both are saved together or not
    // at all.
    if (!FStore->Update(FRootKey, [&](TVMRegistryKey& ARootKey) {
            TVMRegistryKey& key = ARootKey.Make(path);
            if (TVMRegistryValue* existing = key.FindValue(AValue.Name)) {
                // Keeps the stored spelling and position: writing "WIDTH" over "Width" changes the
                // data, and the type if it differs, but the name stays "Width".
                const QString name = existing->Name;
                *existing = AValue;
                existing->Name = name;
            } else {
                key.Values.push_back(AValue);
            }
            return true;
        }))
        throw ERegistryException(u"Failed to set data for '%1'"_s.arg(AValue.Name));
    return true;
}

bool TVMRegistry::WriteReg(const QString& AKey, const QString& AField, const QString& AValue)
{
    return Write(AKey, TVMRegistryValue{AField, false, AValue, 0});
}

bool TVMRegistry::WriteReg(const QString& AKey, const QString& AField, qint32 AValue)
{
    return Write(AKey, TVMRegistryValue{AField, true, QString(), AValue});
}

bool TVMRegistry::ReadReg(const QString& AKey, const QString& AField, QString& AValue)
{
    TVMRegistryKey root;
    TVMRegistryKey* key;
    // Asks for the key to be made, so reading a missing key adds it to the store. It also means
    // that a root without write access gives false even if the value is there.
    if (!OpenKey(AKey, true, true, root, key)) return false;
    const TVMRegistryValue* value = key->FindValue(AField);
    if (!value) return false;
    if (value->IsNumber) throw ERegistryException(u"Invalid data type for '%1'"_s.arg(AField));
    AValue = value->Text;
    return true;
}

bool TVMRegistry::ReadReg(const QString& AKey, const QString& AField, qint32& AValue)
{
    TVMRegistryKey root;
    TVMRegistryKey* key;
    if (!OpenKey(AKey, true, true, root, key)) return false;
    const TVMRegistryValue* value = key->FindValue(AField);
    if (!value) return false;
    // Thrown before AValue is assigned, so the caller's variable keeps its content.
    if (!value->IsNumber) throw ERegistryException(u"Invalid data type for '%1'"_s.arg(AField));
    AValue = value->Number;
    return true;
}

bool TVMRegistry::DeleteKey(const QString& AKey)
{
    const QStringList path = keyPath(AKey);
    // A key such as "\" is not empty but has no parts. It would mean the root itself, and the code
    // below needs a last part to look for.
    if (AKey.isEmpty() || path.isEmpty()) return false;
    if (VMRegistryRootName(FRootKey).isEmpty() || !FStore->CanWrite(FRootKey)) return false;
    bool deleted = false;
    const bool saved = FStore->Update(FRootKey, [&](TVMRegistryKey& ARootKey) {
        // All parts but the last: for A\B\C the parent is A\B, and for a single part it is the
        // root.
        TVMRegistryKey* parent = ARootKey.Find(path.mid(0, path.size() - 1));
        if (!parent) return false;
        const auto it = std::find_if(parent->Keys.begin(), parent->Keys.end(),
                                     [&](const TVMRegistryKey& AChild) { return sameName(AChild.Name, path.constLast()); });
        if (it == parent->Keys.end()) return false;
        parent->Keys.erase(it);
        // Sets the flag and, with the same true, tells Update to write the file.
        return deleted = true;
    });
    return saved && deleted;
}

bool TVMRegistry::DeleteField(const QString& AKey, const QString& AField)
{
    TVMRegistryKey root;
    TVMRegistryKey* key;
    // Only checks access and that the key exists. The tree read here is not edited; the search is
    // repeated on the fresh tree inside Update, where the key may have gone in the meantime.
    if (!OpenKey(AKey, false, true, root, key)) return false;
    const QStringList path = keyPath(AKey);
    bool deleted = false;
    const bool saved = FStore->Update(FRootKey, [&](TVMRegistryKey& ARootKey) {
        TVMRegistryKey* found = ARootKey.Find(path);
        if (!found) return false;
        const auto it = std::find_if(found->Values.begin(), found->Values.end(),
                                     [&](const TVMRegistryValue& AValue) { return sameName(AValue.Name, AField); });
        if (it == found->Values.end()) return false;
        found->Values.erase(it);
        return deleted = true;
    });
    return saved && deleted;
}

bool TVMRegistry::FindKey(const QString& AKey)
{
    TVMRegistryKey root;
    TVMRegistryKey* key;
    // Needs no write access. An empty AKey is found whenever the root can be read, as it stands
    // for the root itself.
    return OpenKey(AKey, false, false, root, key);
}

bool TVMRegistry::FindValue(const QString& AKey, const QString& AValue)
{
    TVMRegistryKey root;
    TVMRegistryKey* key;
    // Unlike ReadReg this does not make a missing key, but it too gives false for a root that may
    // not be written.
    return OpenKey(AKey, false, true, root, key) && key->FindValue(AValue) != nullptr;
}

bool TVMRegistry::GetKeyNames(const QString& AKey, QStringList& AStrings)
{
    try {
        TVMRegistryKey root;
        TVMRegistryKey* key;
        if (!OpenKey(AKey, false, false, root, key)) return false;
        // Collected and sorted in a local list first, so AStrings stays untouched if something
        // throws on the way. The catch below turns that into false.
        QStringList names;
        for (const TVMRegistryKey& child : key->Keys) names.append(child.Name);
        std::sort(names.begin(), names.end(),
                  [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
        AStrings = names;
        return true;
    } catch (...) {
        return false;
    }
}

bool TVMRegistry::GetValueNames(const QString& AKey, QStringList& AStrings)
{
    TVMRegistryKey root;
    TVMRegistryKey* key;
    if (!OpenKey(AKey, false, false, root, key)) return false;
    QStringList names;
    // The names come in stored order, not sorted, and the unnamed value appears as an empty
    // string. Exceptions from the store pass through here, unlike in GetKeyNames.
    for (const TVMRegistryValue& value : key->Values) names.append(value.Name);
    AStrings = names;
    return true;
}
