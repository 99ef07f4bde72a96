// The Ordavine edition's settings file holds the customer's name, address, telephone and
// mail (and may hold the proxy password): only its owner may read it.

#include "QeOrdavine.h"

#include "QeTestGlobalState.h"
#include "QeTestGoods.h"
#include "VMIniFile.h"
#include "VMNetLib.h"
#include "VMTestDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The permission bits in octal ("0600"); "missing" when there is no file.
std::string modeOf(const QString& APath)
{
    struct stat st{};
    if (::stat(QFile::encodeName(APath).constData(), &st) != 0) return "missing";
    return QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0').toStdString();
}

class QeOrdavineSettingFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No order server: the start-up stops after the settings file, at the connection test.
        VMSetServerURL(u"http://127.0.0.1:9/"_s);
        VMSetProxySetting({});
    }

    std::unique_ptr<TqeOrdavine> StartKernel()
    {
        TqeServiceFactory services;
        services.CreateGoodsList = [] { return std::make_unique<TcmGoodsList>(); };
        auto kernel = std::make_unique<TqeOrdavine>(std::move(services));
        kernel->SetApplicationRoot(Root.Path() + u"/app/"_s);
        kernel->SetOperationRoot(Root.Path() + u"/op/"_s);
        kernel->SetCatalog(&Catalog);
        kernel->SetOnShowMessage([](const QString&) {});
        kernel->SetIsRemovableDrive([](const QString&) { return false; });
        kernel->InitializeEnvironment();
        return kernel;
    }

    QString Ini() const { return Root.Path() + u"/op/Datas/$SYSTEM/Setting.ini"_s; }

    TQeGlobalState Saved;
    VMTestDir Root;
    QeTestGoods::TCatalog Catalog;
};

}  // namespace

TEST_F(QeOrdavineSettingFileTest, TheSettingsFileIsReadableByItsOwnerOnly)
{
    struct TCase
    {
        const char* Name;
        QString Existing;  // a file written before, 0644; "" for none
        bool TakenOver;    // copied to its place at the start
    };
    const TCase cases[] = {
        {"a new file", QString(), false},
        {"a file written before", u"op/Datas/$SYSTEM/Setting.ini"_s, false},
        {"the older layout's file, taken over", u"op/$SYSTEM/Setting.ini"_s, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(Ini());
        if (!c.Existing.isEmpty()) {
            const QString old = Root.Write(c.Existing, "[Ordavine]\r\nUserMail=old@example.test\r\n");
            ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0644), 0);
        }
        {
            auto kernel = StartKernel();
            if (c.TakenOver) {
                EXPECT_EQ(modeOf(Ini()), "0600") << "as soon as it is in place";
            }
            TUserInformation user = kernel->UserInformation();
            user.Name = u"山田 花子"_s;
            user.Telephone = u"03-1234-5678"_s;
            user.Mail = u"hanako@example.test"_s;
            kernel->SetUserInformation(user);
            kernel->SaveSetting();
            EXPECT_EQ(modeOf(Ini()), "0600");
        }  // the kernel saves once more as it goes
        EXPECT_EQ(modeOf(Ini()), "0600");
        TVMIniFile saved(Ini());
        EXPECT_EQ(saved.ReadString(u"Ordavine"_s, u"UserMail"_s, QString()), u"hanako@example.test"_s);
    }
}
