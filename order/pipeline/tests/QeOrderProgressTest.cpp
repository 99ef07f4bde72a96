// What the page sees of steps 1 to 5 while they run: every progress report pushed at once,
// collected between the request and its answer.

#include "QeOrderUploadTestSupport.h"

#include <optional>
#include <set>

using namespace QePipelineTest;

namespace {

// One SES_PROGRESS report. Info is optional so that a report without a text stays distinct from
// one whose text is empty.
struct TPush
{
    qint64 Current = 0;
    qint64 Max = 0;
    std::optional<QString> Info;
};

// What one step answered and what it reported before that answer. RunRecorded fills it; the test
// reads it after the step is over.
struct TStepPushes
{
    json Reply;
    int Inits = 0;
    // SES_PROGRESS_INIT came before every SES_PROGRESS.
    bool InitFirst = true;
    std::vector<TPush> Pushes;
};

// Streamed into failed expectations so that they show the whole sequence, one report per line,
// such as "5/100" followed by the text if there is one.
std::string Describe(const std::vector<TPush>& APushes)
{
    std::string text;
    for (const TPush& push : APushes) {
        text += std::to_string(push.Current) + "/" + std::to_string(push.Max);
        if (push.Info) text += " " + push.Info->toStdString();
        text += "\n";
    }
    return text;
}

class QeOrderProgressTest : public TUploadFixture
{
protected:
    static void SetUpTestSuite() { StartPeer(); }
    static void TearDownTestSuite() { StopPeer(); }
    void SetUp() override
    {
        TUploadFixture::SetUp();
        Kernel->EveryProgress = true;
    }

    // Runs one step with its event name as the request id, then sorts the messages that came in
    // before the answer into inits and reports.
    TStepPushes RunRecorded(const char* AEvent)
    {
        // The scan starts at the count taken before the run, which leaves out the messages of
        // earlier steps.
        const size_t before = Kernel->Messages().size();
        const QString id = QString::fromLatin1(AEvent);
        TStepPushes result;
        result.Reply = RunStep(AEvent, id);
        const std::vector<json> messages = Kernel->Messages();
        for (size_t i = before; i < messages.size(); ++i) {
            const json& message = messages[i];
            // The answer is the message with both the request's id and a context. Whatever comes
            // after it is not collected, so a late report would be missing from Pushes and fail
            // the checks on the last value.
            if (message.value("id", std::string()) == id.toStdString() && message.contains("context")) break;
            const std::string event = message.value("event", std::string());
            if (event == "SES_PROGRESS_INIT") {
                ++result.Inits;
            } else if (event == "SES_PROGRESS") {
                // One report ahead of the init clears the flag for good. With neither inits nor
                // reports it stays true, so Inits has to be checked along with it.
                if (result.Inits == 0) result.InitFirst = false;
                const json& context = message["context"];
                TPush push{context["current"].get<qint64>(), context["max"].get<qint64>(), std::nullopt};
                // current and max are expected in every report; info may be absent and is
                // therefore asked for first.
                if (context.contains("info"))
                    push.Info = QString::fromStdString(context["info"].get<std::string>());
                result.Pushes.push_back(push);
            }
        }
        return result;
    }
};

// The same shape for every step: one scale, never going back, ending at its top.
void ExpectOneRisingScale(const TStepPushes& AStep, qint64 AMax)
{
    // An ASSERT here ends this helper alone. Callers wrap it in ASSERT_NO_FATAL_FAILURE, as they
    // go on to read the first or last report, which an empty list does not have.
    ASSERT_FALSE(AStep.Pushes.empty());
    for (size_t i = 0; i < AStep.Pushes.size(); ++i) {
        const TPush& push = AStep.Pushes[i];
        EXPECT_EQ(push.Max, AMax) << Describe(AStep.Pushes);
        EXPECT_GE(push.Current, 0);
        EXPECT_LE(push.Current, AMax);
        // Equal neighbours pass: 0, 5, 5, 10 is fine, 0, 10, 5 is not.
        if (i > 0) {
            EXPECT_GE(push.Current, AStep.Pushes[i - 1].Current) << Describe(AStep.Pushes);
        }
    }
    EXPECT_EQ(AStep.Pushes.back().Current, AMax) << Describe(AStep.Pushes);
}

// The case is seeded once and the steps run in order on it, so each builds on what the one before
// left. The ASSERT on each answer stops the test instead of judging the reports of later steps.
TEST_F(QeOrderProgressTest, StepsOneToFiveReportAsThePageExpects)
{
    ASSERT_TRUE(Peer->SetScenario(QJsonObject{{u"order_code"_s, CServerCode}}));
    SeedCase();
    const QString a = Source + u"a.jpg"_s;
    const QString b = Source + u"b.jpg"_s;

    // Step 1: three phases of one percent scale, shares 10, 10 and 80, each with its text;
    // the copy names the file being copied; the closing 100 carries no text.
    const TStepPushes prepare = RunRecorded("SEC_PREPARE_ORDER");
    ASSERT_EQ(prepare.Reply.dump(), COk);
    EXPECT_EQ(prepare.Inits, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectOneRisingScale(prepare, 100));
    const QString apply = u"準備しています..."_s;
    const QString build = u"リスト構築しています..."_s;
    // One goods over two items, then two items: halves of each phase.
    const std::vector<std::pair<qint64, QString>> listPhases{{0, apply},  {5, apply},  {10, apply},
                                                             {10, build}, {15, build}, {20, build}};
    // More than seven reports: the six listed, at least one from the copy, and the closing 100.
    // This also keeps the indexes below in range.
    ASSERT_GT(prepare.Pushes.size(), listPhases.size() + 1) << Describe(prepare.Pushes);
    for (size_t i = 0; i < listPhases.size(); ++i) {
        EXPECT_EQ(prepare.Pushes[i].Current, listPhases[i].first) << i << "\n" << Describe(prepare.Pushes);
        // A missing text becomes "-", which matches neither phase text and so fails the
        // comparison.
        EXPECT_EQ(prepare.Pushes[i].Info.value_or(u"-"_s), listPhases[i].second) << i;
    }
    QStringList copied;
    for (size_t i = listPhases.size(); i + 1 < prepare.Pushes.size(); ++i) {
        const TPush& push = prepare.Pushes[i];
        EXPECT_GE(push.Current, 20) << Describe(prepare.Pushes);
        ASSERT_TRUE(push.Info.has_value()) << Describe(prepare.Pushes);
        // Reports in a row for the same file count once: a, a, b gives a, b. A return to an
        // earlier file, as in a, b, a, would give three entries and fail.
        if (copied.isEmpty() || copied.last() != *push.Info) copied << *push.Info;
    }
    EXPECT_EQ(copied, (QStringList{a, b})) << Describe(prepare.Pushes);
    EXPECT_FALSE(prepare.Pushes.back().Info.has_value());

    // Step 2: seven bands of 100 on a scale of 700, no text; every band is run through.
    const TStepPushes generate = RunRecorded("SEC_GENERATE_WORK");
    ASSERT_EQ(generate.Reply.dump(), COk);
    EXPECT_EQ(generate.Inits, 1);
    EXPECT_TRUE(generate.InitFirst);
    ASSERT_NO_FATAL_FAILURE(ExpectOneRisingScale(generate, 700));
    std::set<qint64> seen;
    for (const TPush& push : generate.Pushes) {
        EXPECT_FALSE(push.Info.has_value());
        seen.insert(push.Current);
    }
    // Each band's end must be reported exactly; a jump from 200 to 400 would leave 300 out of the
    // set.
    for (qint64 end = 100; end <= 700; end += 100) EXPECT_TRUE(seen.count(end)) << end << "\n" << Describe(generate.Pushes);

    // Steps 3 and 4 report nothing.
    for (const char* step : {"SEC_WORK_TO_SHOPDATA", "SEC_ASSIGN_NEW_UPLOAD"}) {
        const TStepPushes quiet = RunRecorded(step);
        ASSERT_EQ(quiet.Reply.dump(), COk) << step;
        EXPECT_EQ(quiet.Inits, 0) << step;
        EXPECT_TRUE(quiet.Pushes.empty()) << step << "\n" << Describe(quiet.Pushes);
    }

    // Step 5: writing fills 0 to 50, 50 once the volumes are closed, testing fills 50 to
    // 100, then 100; no text.
    const TStepPushes compress = RunRecorded("SEC_COMPRESS_FOR_UPLOAD");
    ASSERT_EQ(compress.Reply.dump(), COk);
    EXPECT_EQ(compress.Inits, 1);
    EXPECT_TRUE(compress.InitFirst);
    ASSERT_NO_FATAL_FAILURE(ExpectOneRisingScale(compress, 100));
    EXPECT_EQ(compress.Pushes.front().Current, 0) << Describe(compress.Pushes);
    bool writing = false;
    bool testing = false;
    bool half = false;
    for (const TPush& push : compress.Pushes) {
        EXPECT_FALSE(push.Info.has_value());
        // The bounds 0, 50 and 100 do not count as progress within a half. The flags ignore order,
        // which the rising scale has already settled.
        writing = writing || (push.Current > 0 && push.Current < 50);
        half = half || push.Current == 50;
        testing = testing || (push.Current > 50 && push.Current < 100);
    }
    EXPECT_TRUE(writing && half && testing) << Describe(compress.Pushes);
}

}  // namespace
