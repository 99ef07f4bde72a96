/*
 * Checks the log entry points with and without a VMLogCapture, which collects the entries made
 * while it exists. The tests cover how a section is derived from the sender, how an object's
 * address is written into it, and that calls from several threads at once lose no entry.
 */
#include "VMLogCapture.h"
#include "VMLogger.h"

#include <QObject>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

#include <thread>
#include <vector>

namespace {
struct TFoo
{
    int Value = 0;
};
}  // namespace

TEST(VMLogger, EntryPointsAreSilentWithoutLogger)
{
    ASSERT_EQ(VMLoggerInstance(), nullptr);
    VMLog(u"S"_s, u"M"_s, TVMLogType::ltStart);
    VMLogMessage(u"M"_s);
    // The cast selects the QObject overload, which has to accept a null sender.
    VMLogObject(static_cast<QObject*>(nullptr), u"M"_s);
    // Entries from before a logger starts are not kept for it.
    VMLogCapture log;
    EXPECT_TRUE(log.Entries().isEmpty());
}

TEST(VMLogger, SectionsFromSenders)
{
    VMLogCapture log;
    QObject form;
    form.setObjectName(u"FormMain"_s);
    VMLogObject(&form, u"a"_s);
    VMLogObject(static_cast<const QObject*>(nullptr), u"b"_s);
    QObject unnamed;
    VMLogObject(&unnamed, u"c"_s);
    const TFoo foo;
    VMLogObject(&foo, u"d"_s, TVMLogType::ltExclamation);
    VMLogMessage(u"e"_s, TVMLogType::ltEnd);

    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0].Section, u"FormMain"_s);
    EXPECT_EQ(entries[1].Section, QString());
    EXPECT_EQ(entries[2].Section, QString());
    // Only the prefix is compared, since the address in the brackets differs from run to run.
    EXPECT_TRUE(entries[3].Section.startsWith(u"TFoo("_s)) << entries[3].Section.toStdString();
    EXPECT_EQ(entries[3].Type, TVMLogType::ltExclamation);
    EXPECT_EQ(entries[4].Section, QString());
    EXPECT_EQ(entries[4].Type, TVMLogType::ltEnd);
}

TEST(VMLogger, AddressIsLow32BitsAsSignedDecimal)
{
    EXPECT_EQ(VMLogObjectSection(typeid(TFoo), reinterpret_cast<const void*>(std::uintptr_t(4198400))),
              u"TFoo(4198400)"_s);
    // The low 32 bits of 0x1FFFFFFFF are 0xFFFFFFFF, which is -1 when read as signed.
    EXPECT_EQ(VMLogObjectSection(typeid(TFoo), reinterpret_cast<const void*>(std::uintptr_t(0x1FFFFFFFFull))),
              u"TFoo(-1)"_s);
}

TEST(VMLogger, SafeFromManyThreads)
{
    VMLogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) VMLogMessage(u"x"_s);
        });
    // All threads must have ended before the count is read: 4 threads with 500 messages each give
    // 2000.
    for (auto& t : threads) t.join();
    EXPECT_EQ(log.Entries().size(), 2000);
}
