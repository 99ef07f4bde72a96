/*
 * A registry kept in text files is put through writing, reading, listing and deleting here, and
 * its file format is checked on its own as well. A TVMRegistry holds the chosen root and passes
 * its work to a store, which several objects may share and which keeps a separate file for a root.
 * The fixture's store can refuse write rights or let updates fail, so the tests can tell an answer
 * of false from an exception. Tests that look at the file itself go around the registry object and
 * work on the path below the test folder.
 */
#include "VMRegistry.h"
#include "VMTestDir.h"
#include "VMTestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Five names deep, so one WriteReg to it must make the parents as well. The listings of Software
// and of the root further down depend on that.
const QString kKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"_s;

// A file store whose rights the test decides.
class TRestrictedStore : public TVMRegistryFileStore
{
public:
    using TVMRegistryFileStore::TVMRegistryFileStore;
    // The flag can take the right away but not grant it: while it is true, the file store's own
    // answer still counts.
    bool CanWrite(quint64 ARoot) override { return Writable && TVMRegistryFileStore::CanWrite(ARoot); }
    bool Update(quint64 ARoot, const std::function<bool(TVMRegistryKey&)>& AChange) override
    {
        // On failure AChange is never called and the file stays as it was. CanWrite is not
        // affected, so a key can open for writing and the change still fail.
        return WritesFail ? false : TVMRegistryFileStore::Update(ARoot, AChange);
    }
    bool Writable = true;
    bool WritesFail = false;
};

// Dir is declared before Store and Store before Reg because each one's initializer uses the one
// before. Destruction runs the other way round, so the folder object outlives the fixture's
// reference to the store.
class VMRegistryTest : public ::testing::Test
{
protected:
    VMRegistryTest() : Store(std::make_shared<TRestrictedStore>(Dir.File(u"reg"_s))), Reg(Store)
    {
        // A new object starts at HKEY_LOCAL_MACHINE. Without this call the writes would go to
        // another file than the one UserFile() names.
        Reg.SetRootKey(HKEY_CURRENT_USER);
    }

    QString UserFile() const { return Dir.File(u"reg/HKEY_CURRENT_USER.ini"_s); }

    VMTestDir Dir;
    std::shared_ptr<TRestrictedStore> Store;
    TVMRegistry Reg;
};

TEST_F(VMRegistryTest, ValuesAreWrittenReadListedAndDeleted)
{
    EXPECT_EQ(TVMRegistry(Store).RootKey(), HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(Reg.WriteReg(kKey, u"ProxyServer"_s, u"proxy.example:8080"_s));
    ASSERT_TRUE(Reg.WriteReg(kKey, u"ProxyEnable"_s, 1));
    ASSERT_TRUE(Reg.WriteReg(kKey, u"ProxyEnable"_s, -7));  // replaced, not added
    // Empty text is a value like others. The key also gives Software a second child, which has to
    // survive when Software\Microsoft is deleted.
    ASSERT_TRUE(Reg.WriteReg(u"Software\\Other"_s, u"x"_s, u""_s));

    // A new object on the same store reads what the file holds; names compare without case.
    TVMRegistry again(Store);
    again.SetRootKey(HKEY_CURRENT_USER);
    QString text;
    qint32 number = 0;
    EXPECT_TRUE(again.ReadReg(kKey.toUpper(), u"proxyserver"_s, text));
    EXPECT_EQ(text, u"proxy.example:8080"_s);
    EXPECT_TRUE(again.ReadReg(kKey, u"ProxyEnable"_s, number));
    EXPECT_EQ(number, -7);

    // The list starts filled to show that a successful call replaces its content instead of adding
    // to it. The names then come in the order they were first written.
    QStringList names{u"stale"_s};
    EXPECT_TRUE(again.GetValueNames(kKey, names));
    EXPECT_EQ(names, (QStringList{u"ProxyServer"_s, u"ProxyEnable"_s}));
    EXPECT_TRUE(again.GetKeyNames(u"Software"_s, names));
    EXPECT_EQ(names, (QStringList{u"Microsoft"_s, u"Other"_s}));
    // An empty key name means the root itself here, while DeleteKey refuses one.
    EXPECT_TRUE(again.GetKeyNames(QString(), names));
    EXPECT_EQ(names, QStringList{u"Software"_s});
    EXPECT_TRUE(again.FindKey(u"software\\microsoft"_s));
    EXPECT_TRUE(again.FindValue(kKey, u"PROXYENABLE"_s));
    EXPECT_FALSE(again.FindValue(kKey, u"ProxyOverride"_s));

    EXPECT_TRUE(again.DeleteField(kKey, u"ProxyServer"_s));
    // The answer tells whether something was removed, so the same call gives true once and false
    // after that. DeleteKey below follows the same rule.
    EXPECT_FALSE(again.DeleteField(kKey, u"ProxyServer"_s));
    EXPECT_FALSE(again.ReadReg(kKey, u"ProxyServer"_s, text));
    // The whole branch goes: kKey lies three levels below this key and is no longer found
    // afterwards.
    EXPECT_TRUE(again.DeleteKey(u"Software\\Microsoft"_s));
    EXPECT_FALSE(again.DeleteKey(u"Software\\Microsoft"_s));
    EXPECT_FALSE(again.FindKey(kKey));
    EXPECT_TRUE(again.FindKey(u"Software\\Other"_s));

    // Each root has its own file.
    EXPECT_TRUE(QFileInfo::exists(UserFile()));
    EXPECT_FALSE(QFileInfo::exists(Dir.File(u"reg/HKEY_LOCAL_MACHINE.ini"_s)));
    TVMRegistry machine(Store);
    EXPECT_FALSE(machine.FindKey(u"Software\\Other"_s));
}

TEST_F(VMRegistryTest, ReadingMissingValuesAndKeys)
{
    ASSERT_TRUE(Reg.WriteReg(u"Software\\A"_s, u"n"_s, 5));
    // Both variables start with values the registry does not hold, so a failed read that cleared
    // or zeroed its output would show.
    QString text = u"kept"_s;
    qint32 number = 42;
    EXPECT_FALSE(Reg.ReadReg(u"Software\\A"_s, u"missing"_s, text));
    EXPECT_FALSE(Reg.ReadReg(u"Software\\A"_s, u"missing"_s, number));
    EXPECT_EQ(text, u"kept"_s);
    EXPECT_EQ(number, 42);

    // Reading opens the key with the right to make it: a missing key is made, empty.
    EXPECT_FALSE(Reg.ReadReg(u"Software\\B\\C"_s, u"v"_s, text));
    EXPECT_TRUE(Reg.FindKey(u"Software\\B\\C"_s));
    QStringList names;
    // A key without values is a success with an empty list. A missing key answers false instead,
    // so callers can tell the two apart.
    EXPECT_TRUE(Reg.GetValueNames(u"Software\\B\\C"_s, names));
    EXPECT_TRUE(names.isEmpty());

    // Deleting and looking up do not make keys.
    EXPECT_FALSE(Reg.DeleteField(u"Software\\D"_s, u"v"_s));
    EXPECT_FALSE(Reg.FindValue(u"Software\\D"_s, u"v"_s));
    // Asked last, so a key made by either of the two calls above would be found here.
    EXPECT_FALSE(Reg.FindKey(u"Software\\D"_s));

    // Lists stay as they were when the key is missing.
    names = QStringList{u"kept"_s};
    EXPECT_FALSE(Reg.GetValueNames(u"Software\\D"_s, names));
    EXPECT_FALSE(Reg.GetKeyNames(u"Software\\D"_s, names));
    EXPECT_EQ(names, QStringList{u"kept"_s});
}

TEST_F(VMRegistryTest, WrongTypeThrowsAndBadKeysAnswerFalse)
{
    ASSERT_TRUE(Reg.WriteReg(u"K"_s, u"text"_s, u"12"_s));
    ASSERT_TRUE(Reg.WriteReg(u"K"_s, u"number"_s, 12));
    QString text;
    qint32 number = 0;
    // The stored type decides, not the content: the text "12" is not turned into a number although
    // its digits would allow it. The call throws because the value exists; a missing value only
    // answers false.
    EXPECT_THROW(Reg.ReadReg(u"K"_s, u"text"_s, number), ERegistryException);
    EXPECT_THROW(Reg.ReadReg(u"K"_s, u"number"_s, text), ERegistryException);

    // An empty key name deletes nothing and does not touch the store.
    QFile::remove(UserFile());
    EXPECT_FALSE(Reg.DeleteKey(QString()));
    // A lone separator leaves no key name, so it counts as empty too. The file was removed
    // beforehand, so a store that wrote anything would bring it back.
    EXPECT_FALSE(Reg.DeleteKey(u"\\"_s));
    EXPECT_FALSE(QFileInfo::exists(UserFile()));

    Reg.SetRootKey(0x12345);
    // With a root the store does not know, no key opens, so the write answers false and does not
    // throw. Even the empty name, which otherwise stands for the root, is not found.
    EXPECT_FALSE(Reg.WriteReg(u"K"_s, u"v"_s, 1));
    EXPECT_FALSE(Reg.FindKey(QString()));
}

TEST_F(VMRegistryTest, WithoutWriteRightsOnlyReadingOpensKeys)
{
    ASSERT_TRUE(Reg.WriteReg(u"K\\Sub"_s, u"v"_s, u"x"_s));
    // The bytes are taken after the only permitted write and compared at the end, so a refused
    // call that still rewrote the file would be noticed.
    const QByteArray before = VMReadFile(UserFile());
    Store->Writable = false;
    QString text;
    QStringList names;
    EXPECT_FALSE(Reg.WriteReg(u"K"_s, u"w"_s, u"y"_s));
    EXPECT_FALSE(Reg.ReadReg(u"K\\Sub"_s, u"v"_s, text));
    // False although the value is there: FindValue and ReadReg open the key with more than reading
    // rights. FindKey, GetKeyNames and GetValueNames get by with reading and keep working below.
    EXPECT_FALSE(Reg.FindValue(u"K\\Sub"_s, u"v"_s));
    EXPECT_FALSE(Reg.DeleteField(u"K\\Sub"_s, u"v"_s));
    EXPECT_FALSE(Reg.DeleteKey(u"K"_s));
    EXPECT_TRUE(Reg.FindKey(u"K\\Sub"_s));
    EXPECT_TRUE(Reg.GetKeyNames(u"K"_s, names));
    EXPECT_EQ(names, QStringList{u"Sub"_s});
    EXPECT_TRUE(Reg.GetValueNames(u"K\\Sub"_s, names));
    EXPECT_EQ(names, QStringList{u"v"_s});
    EXPECT_EQ(VMReadFile(UserFile()), before);

    // A write that fails after the key opened raises the registry error.
    Store->Writable = true;
    // CanWrite now agrees while Update answers false. That is the difference callers see: false
    // means the key did not open, an exception means it opened and the change was not stored.
    Store->WritesFail = true;
    EXPECT_THROW(Reg.WriteReg(u"K"_s, u"w"_s, 3), ERegistryException);
}

TEST_F(VMRegistryTest, FileFormatKeepsEveryValue)
{
    TVMRegistryKey root;
    // The fields are name, whether it is a number, text and number. The empty name marks a key's
    // default value, which the format writes as @ instead of a quoted name.
    root.Values.push_back({QString(), false, u"root default"_s, 0});
    TVMRegistryKey& key = root.Make({u"Software"_s, u"注文 [1]"_s});
    // Quotes, backslashes and line breaks all have a meaning in a format read line by line.
    // Written raw, the \r\n would cut this value in two.
    key.Values.push_back({u"quote\"and\\slash"_s, false, u"line1\r\nline2 \"q\" \\ end"_s, 0});
    key.Values.push_back({u"empty"_s, false, QString(), 0});
    // The lowest number is written as its 32-bit pattern: -2147483648 becomes 80000000. Reading
    // must turn the pattern back into a negative number, which would fail if it were parsed as a
    // signed value with a range check.
    key.Values.push_back({u"min"_s, true, QString(), std::numeric_limits<qint32>::min()});
    key.Values.push_back({u"日本語"_s, false, u"値"_s, 0});
    root.Make({u"Empty"_s});

    const QString text = TVMRegistryFileStore::Format(root);
    EXPECT_TRUE(text.contains(u"[Software\\注文 [1]]\n"_s));
    EXPECT_TRUE(text.contains(u"\"min\"=dword:80000000\n"_s));
    EXPECT_TRUE(text.contains(u"@=\"root default\"\n"_s));
    const TVMRegistryKey back = TVMRegistryFileStore::Parse(text);
    // Equal text shows that Parse lost nothing Format can write. It would miss an error both make
    // alike, so single fields are compared below as well.
    EXPECT_EQ(TVMRegistryFileStore::Format(back), text);
    ASSERT_EQ(back.Keys.size(), 2u);
    EXPECT_EQ(back.Keys[1].Name, u"Empty"_s);
    const TVMRegistryKey& parsed = back.Keys[0].Keys.at(0);
    ASSERT_EQ(parsed.Values.size(), 4u);
    EXPECT_EQ(parsed.Values[0].Name, u"quote\"and\\slash"_s);
    EXPECT_EQ(parsed.Values[0].Text, u"line1\r\nline2 \"q\" \\ end"_s);
    EXPECT_EQ(parsed.Values[2].Number, std::numeric_limits<qint32>::min());

    // Lines that do not parse are skipped; the rest is kept.
    const TVMRegistryKey messy = TVMRegistryFileStore::Parse(
        u"junk before any key\r\n[A]\r\n\"ok\"=\"1\"\r\n\"open=\"x\r\nnoquote=1\r\n\"bad\"=dword:zz\r\n[B\r\n\"n\"=dword:10\r\n"_s);
    // The header "[B" has no closing bracket and makes no key. The value "n" that follows it is
    // dropped and not added to A, so one key with one value remains.
    ASSERT_EQ(messy.Keys.size(), 1u);
    ASSERT_EQ(messy.Keys[0].Values.size(), 1u);
    EXPECT_EQ(messy.Keys[0].Values[0].Name, u"ok"_s);
}

TEST_F(VMRegistryTest, DefaultStoreLivesInTheUserConfigFolder)
{
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // Keeps a variable that was not set apart from one set to nothing, so the end can restore
    // either state.
    const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.File(u"config"_s)));
    // Dropping the current store makes the next use build the default one. The variable must be
    // changed before that, since the folder is derived from it.
    const auto saved = VMSetRegistryStore(nullptr);
    EXPECT_EQ(VMRegistryFolder(), Dir.File(u"config/TOLVEN/velto-mar/Registry/"_s));
    TVMRegistry machine;
    // EXPECT and not ASSERT: an ASSERT would leave the test here, and the store and the
    // environment would stay changed for later tests.
    EXPECT_TRUE(machine.WriteReg(u"Software\\Ordavine"_s, u"Installed"_s, 1));
    EXPECT_TRUE(QFileInfo::exists(Dir.File(u"config/TOLVEN/velto-mar/Registry/HKEY_LOCAL_MACHINE.ini"_s)));
    VMSetRegistryStore(saved);
    if (had)
        qputenv("XDG_CONFIG_HOME", previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

// Four threads write six values each, under different keys but into the same file. A change based
// on an outdated copy of that file would drop another thread's values, and some key would then
// list fewer than six.
TEST_F(VMRegistryTest, InstancesOnSeveralThreadsLoseNoChange)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            TVMRegistry reg(Store);
            reg.SetRootKey(HKEY_CURRENT_USER);
            for (int i = 0; i < 6; ++i) reg.WriteReg(u"T%1"_s.arg(t), u"v%1"_s.arg(i), i);
        });
    // Joined before reading, so the counts are final. A std::thread destroyed while still joinable
    // would also end the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        QStringList names;
        ASSERT_TRUE(Reg.GetValueNames(u"T%1"_s.arg(t), names));
        EXPECT_EQ(names.size(), 6);
    }
}

}  // namespace
