#pragma once
// Registry access: keys holding string and 32-bit number values below predefined root
// keys. On this system the registry is a store of our own: one file per root key in the
// user's configuration folder ("<config>/TOLVEN/velto-mar/Registry/<ROOT NAME>.ini"),
// written whole on every change. Key paths are relative to the root and use "\"; key and
// value names compare without case.
//
// Every TVMRegistry operation reads the root's file, does one thing and, when it changes
// something, writes the file again. "Full access" means the root's file may be written;
// operations that need it answer false when it may not. Separate instances may be used
// on several threads: changes to one store are serialised.

#include "VMException.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

inline constexpr quint64 HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr quint64 HKEY_CURRENT_USER = 0x80000001;
inline constexpr quint64 HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr quint64 HKEY_USERS = 0x80000003;
inline constexpr quint64 HKEY_PERFORMANCE_DATA = 0x80000004;
inline constexpr quint64 HKEY_CURRENT_CONFIG = 0x80000005;
inline constexpr quint64 HKEY_DYN_DATA = 0x80000006;

// The name of a predefined root key ("HKEY_CURRENT_USER"), empty for any other value.
QString VMRegistryRootName(quint64 ARoot);

// A value of the wrong type was read, or a change could not be written.
class ERegistryException : public Exception
{
public:
    using Exception::Exception;
};

// One value: a string (REG_SZ) or a 32-bit number (REG_DWORD).
struct TVMRegistryValue
{
    QString Name;
    bool IsNumber = false;
    QString Text;
    qint32 Number = 0;
};

// One key with its values (in the order they were made) and the keys below it.
struct TVMRegistryKey
{
    QString Name;
    std::vector<TVMRegistryValue> Values;
    std::vector<TVMRegistryKey> Keys;

    // The key below this one at APath (parts without "\"), without case; null if missing.
    TVMRegistryKey* Find(const QStringList& APath);
    // The same, making missing keys on the way.
    TVMRegistryKey& Make(const QStringList& APath);
    TVMRegistryValue* FindValue(const QString& AName);
};

// Where the keys of each root are kept.
class TVMRegistryStore
{
public:
    virtual ~TVMRegistryStore() = default;
    // Whether the root's keys may be changed.
    virtual bool CanWrite(quint64 ARoot) = 0;
    // The root's keys; false when they cannot be read (no keys yet is an empty root).
    virtual bool Read(quint64 ARoot, TVMRegistryKey& ARootKey) = 0;
    // Reads the root, lets AChange change it and writes it when AChange returns true, with
    // no other change to the same store in between. False when the root cannot be read or
    // the change cannot be written. Exceptions of AChange pass through, nothing written.
    virtual bool Update(quint64 ARoot, const std::function<bool(TVMRegistryKey& ARootKey)>& AChange) = 0;
};

// The store of files, one per root key in AFolder ("<ROOT NAME>.ini"), made on the first
// change. Format: a "[key\path]" line per key, then one line per value:
// "name"="text" or "name"=dword:0000002a ("@" for the unnamed value; "\" and '"' in
// names and texts escaped with "\", line breaks as \r and \n).
class TVMRegistryFileStore : public TVMRegistryStore
{
public:
    explicit TVMRegistryFileStore(const QString& AFolder);
    const QString& Folder() const { return FFolder; }
    QString FileOf(quint64 ARoot) const;

    bool CanWrite(quint64 ARoot) override;
    bool Read(quint64 ARoot, TVMRegistryKey& ARootKey) override;
    bool Update(quint64 ARoot, const std::function<bool(TVMRegistryKey& ARootKey)>& AChange) override;

    static QString Format(const TVMRegistryKey& ARootKey);
    static TVMRegistryKey Parse(const QString& AText);

private:
    QString FFolder;
};

// "<generic config folder>/TOLVEN/velto-mar/Registry/".
QString VMRegistryFolder();
// The store that new TVMRegistry objects use: a file store on VMRegistryFolder() until
// one is set. Setting nullptr restores that default. Returns the previous store.
std::shared_ptr<TVMRegistryStore> VMSetRegistryStore(std::shared_ptr<TVMRegistryStore> AStore);
std::shared_ptr<TVMRegistryStore> VMRegistryStore();

class TVMRegistry
{
public:
    // RootKey starts as HKEY_LOCAL_MACHINE; a null store means VMRegistryStore().
    explicit TVMRegistry(std::shared_ptr<TVMRegistryStore> AStore = nullptr);

    quint64 RootKey() const { return FRootKey; }
    void SetRootKey(quint64 AValue) { FRootKey = AValue; }

    // Open AKey with full access, making it (and the keys above it) when missing, and
    // write the value. False when the key did not open; a failing write throws
    // ERegistryException.
    bool WriteReg(const QString& AKey, const QString& AField, const QString& AValue);
    bool WriteReg(const QString& AKey, const QString& AField, qint32 AValue);
    // Open AKey with full access, making it when missing; true with AValue set when the
    // value exists. False, AValue unchanged, otherwise. A value of the other type throws
    // ERegistryException.
    bool ReadReg(const QString& AKey, const QString& AField, QString& AValue);
    bool ReadReg(const QString& AKey, const QString& AField, qint32& AValue);
    // Deletes AKey with the keys below it; false for an empty AKey or a missing key.
    bool DeleteKey(const QString& AKey);
    // Deletes the value; false when the key does not open (it is not made) or the value
    // does not exist.
    bool DeleteField(const QString& AKey, const QString& AField);
    bool FindKey(const QString& AKey);
    // Whether AKey (opened with full access, not made) holds a value named AValue.
    bool FindValue(const QString& AKey, const QString& AValue);
    // Replaces AStrings by the names of the keys directly below AKey (sorted without
    // case); false, AStrings unchanged, when the key does not open or anything fails.
    bool GetKeyNames(const QString& AKey, QStringList& AStrings);
    // Replaces AStrings by the names of AKey's values; false, unchanged, when AKey is missing.
    bool GetValueNames(const QString& AKey, QStringList& AStrings);

private:
    bool Write(const QString& AKey, const TVMRegistryValue& AValue);
    // Reads the root, making AKey first when AMake; null result when the key did not open.
    bool OpenKey(const QString& AKey, bool AMake, bool AFullAccess, TVMRegistryKey& ARoot, TVMRegistryKey*& AFound);

    std::shared_ptr<TVMRegistryStore> FStore;
    quint64 FRootKey = HKEY_LOCAL_MACHINE;
};
