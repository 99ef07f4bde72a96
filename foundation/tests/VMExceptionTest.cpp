/*
 * Checks that EVMException and classes derived from it log themselves on construction, and that
 * they take over the sections and messages of an inner exception. A VMLogCapture acts as the
 * logger while it lives, so its place in a test decides what is seen: declared first it records
 * the constructions, declared after the exceptions it records just what follows. Chains are built
 * by passing a pointer to the inner exception, and the flattened lists run from the innermost to
 * the outermost.
 */
#include "VMException.h"
#include "VMLogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

#include <stdexcept>

namespace {
// VMEDeeper sits two levels below EVMException, so its log entry shows that the name of the most
// derived class is used, not that of a base.
VM_DECLARE_EXCEPTION(VMENotFound, EVMException);
VM_DECLARE_EXCEPTION(VMENotCD, EVMException);
VM_DECLARE_EXCEPTION(VMEDeeper, VMENotFound);
}  // namespace

TEST(VMException, LogsAtConstructionUnderClassAndSection)
{
    VMLogCapture log;
    EVMException bare(QStringLiteral("M"));
    VMENotFound named(QStringLiteral("見つかりません"), QStringLiteral("SetOptionalGoods"));
    // Built without a message or section it still logs: the entry is the class name and the bar,
    // with no brackets.
    VMENotCD empty;
    VMEDeeper deeper(QStringLiteral("d"), QStringLiteral("S"));

    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(log.Lines(), (QStringList{u"EVMException|M"_s, u"VMENotFound[SetOptionalGoods]|見つかりません"_s,
                                        u"VMENotCD|"_s, u"VMEDeeper[S]|d"_s}));
    for (const auto& e : entries) EXPECT_EQ(e.Type, TVMLogType::ltExclamation);

    EXPECT_EQ(bare.AllSections(), QStringList{QString()});
    EXPECT_EQ(bare.AllMessages(), QStringList{u"M"_s});
    EXPECT_EQ(named.ClassName(), u"VMENotFound"_s);
    EXPECT_EQ(deeper.ClassName(), u"VMEDeeper"_s);
    EXPECT_STREQ(named.what(), "見つかりません");
}

TEST(VMException, ChainOfThreeFlattensInnerSectionsAndMessages)
{
    VMLogCapture log;
    EVMException e1(u"M1"_s, u"S1"_s);
    VMENotFound e2(u"M2"_s, u"S2"_s, &e1);
    EVMException e3(u"M3"_s, u"S3"_s, &e2);

    // e3 was given just &e2, yet M1 and S1 appear, because e2 already carries what it took from
    // e1.
    EXPECT_EQ(e3.InnerSections(), (QStringList{u"S1"_s, u"S2"_s}));
    EXPECT_EQ(e3.InnerMessages(), (QStringList{u"M1"_s, u"M2"_s}));
    EXPECT_EQ(e3.AllSections(), (QStringList{u"S1"_s, u"S2"_s, u"S3"_s}));
    EXPECT_EQ(e3.AllMessages(), (QStringList{u"M1"_s, u"M2"_s, u"M3"_s}));
    EXPECT_EQ(log.Lines(), (QStringList{u"EVMException[S1]|M1"_s, u"VMENotFound[S2]|M2"_s,
                                        u"EVMException[S3]|M3"_s}));
}

TEST(VMException, WrapsForeignExceptionsOneLevel)
{
    VMLogCapture log;
    // An Exception without a section fills its place in InnerSections with an empty string, so
    // sections and messages keep matching by index.
    const Exception plain(u"plain"_s);
    EVMException a(u"A"_s, u"SA"_s, &plain);
    EXPECT_EQ(a.InnerSections(), QStringList{QString()});
    EXPECT_EQ(a.InnerMessages(), QStringList{u"plain"_s});

    const std::runtime_error std_error("std text");
    EVMException b(u"B"_s, u"SB"_s, &std_error);
    EXPECT_EQ(b.InnerMessages(), QStringList{u"std text"_s});

    struct TFoo {};
    std::exception_ptr foreign;
    try {
        throw TFoo{};
    } catch (...) {
        foreign = std::current_exception();
    }
    // The thrown TFoo is no std::exception and offers no text, so its type name takes the place of
    // the message.
    EVMException c(u"C"_s, u"SC"_s, foreign);
    EXPECT_EQ(c.InnerSections(), QStringList{QString()});
    EXPECT_EQ(c.InnerMessages(), QStringList{u"TFoo"_s});
}

TEST(VMException, PutAllMessageWritesFramedChain)
{
    EVMException inner(u"M1"_s, u"S1"_s);
    EVMException outer(u"M2"_s, u"S2"_s, &inner);
    // Created after both exceptions, so their construction entries stay out and the framed lines
    // are the whole log.
    VMLogCapture log;
    outer.PutAllMessage(u"Import"_s);
    EXPECT_EQ(log.Lines(), (QStringList{u"Import|===================="_s, u"Import| PutAllMessage"_s,
                                        u"Import|--------------------"_s, u"Import|[Sect]S1 [Msg]M1"_s,
                                        u"Import|[Sect]S2 [Msg]M2"_s, u"Import|===================="_s}));
}

TEST(VMException, CancelAndEmptyDoNotLogAndNothingLogsWithoutLogger)
{
    {
        VMLogCapture log;
        VMECancel cancel;
        VMEEmpty empty;
        EXPECT_EQ(cancel.Message(), u"cancel"_s);
        EXPECT_EQ(empty.Message(), u"empty"_s);
        EXPECT_EQ(cancel.ClassName(), u"VMECancel"_s);
        EXPECT_TRUE(log.Entries().isEmpty());
    }
    // The capture has gone out of scope and taken its logger with it, so the next construction
    // runs with none installed.
    ASSERT_EQ(VMLoggerInstance(), nullptr);
    EVMException quiet(u"q"_s, u"s"_s);  // no logger: constructs normally
    EXPECT_EQ(quiet.Section(), u"s"_s);
}

TEST(VMException, DuplicateCopiesChainAndLogsAgain)
{
    EVMException inner(u"M1"_s, u"S1"_s);
    EVMException outer(u"M2"_s, u"S2"_s, &inner);
    VMLogCapture log;
    // Duplicate constructs a new exception, and that construction is the one entry counted below.
    const EVMException copy = outer.Duplicate();
    EXPECT_EQ(copy.AllSections(), outer.AllSections());
    EXPECT_EQ(copy.AllMessages(), outer.AllMessages());
    EXPECT_EQ(log.Entries().size(), 1);
}
