/*
 * Checks the text and tone that the status views build from the guard service's answer, the update
 * facts and the loaded definitions. It also checks how protectionState folds those three boxes
 * into one level with its first reason. Each case table feeds facts into a view function, then
 * matches the tone, the headline word and only a fragment of the explanation, so the wording
 * around the tested fragments can change freely. UpdateFactsTest reads update facts from a
 * registry kept in a temporary folder, with a folder-exists callback that the test controls. The
 * last test installs a German text source, builds views, removes the source again and checks that
 * every string differs from the English one.
 */
#include "vodazedad/shell/protection_status.h"

#include "common/engine/engine_records.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "platform/registry/sqlite_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

// Builds a guard answer from its four values in the order the aggregate takes them: switched on,
// daemon linked, engine loaded and the count of watched file systems.
GuardStatusWord word(bool on, bool linked, bool engine, std::uint32_t fileSystems)
{
    return GuardStatusWord { on, linked, engine, fileSystems };
}

TEST(ProtectionStatus, TheGuardIsActiveOnlyWhenTheServiceSaysItExaminesOpens)
{
    struct Case {
        const char* what;
        std::optional<GuardStatusWord> answer;
        StatusTone tone;
        const char* word;
        const char* saying; // a part of the explanation
    };
    // The rows show the order of the checks. A switched-off guard reports Deactived even when
    // everything else is broken. In the "no daemon" row the unlinked daemon is named, although the
    // same word also watches zero file systems.
    const Case cases[] = {
        { "protecting", word(true, true, true, 3), StatusTone::Good, "Active", "now automatically protected" },
        { "no service", std::nullopt, StatusTone::Bad, "Not protected", "guard service is not running" },
        { "switched off", word(false, true, true, 3), StatusTone::Bad, "Deactived", "VirusGuard is deactivated" },
        { "switched off and broken: the switch is named", word(false, false, false, 0), StatusTone::Bad, "Deactived", "deactivated" },
        { "no daemon", word(true, false, true, 0), StatusTone::Bad, "Not protected", "interception daemon is not linked" },
        { "no engine", word(true, true, false, 3), StatusTone::Bad, "Not protected", "no scan engine loaded" },
        { "no file system", word(true, true, true, 0), StatusTone::Bad, "Not protected", "not watching any file system" },
    };
    for (const Case& c : cases) {
        // The answer as it crosses the window channel.
        const std::optional<GuardStatusWord> answer = c.answer ? GuardStatusWord::decode(c.answer->encode()) : std::nullopt;
        const StateView view = guardView(answer);
        EXPECT_EQ(view.tone, c.tone) << c.what;
        EXPECT_EQ(view.word, c.word) << c.what;
        EXPECT_NE(view.explanation.find(c.saying), std::string::npos) << c.what << ": " << view.explanation;
        // A Bad view must never carry the protected sentence, which only the Good row has.
        if (c.tone == StatusTone::Bad) {
            EXPECT_EQ(view.explanation.find("now automatically protected"), std::string::npos) << c.what;
        }
    }
    // The view shown before any answer arrives has its own Waiting tone, apart from Good and Bad.
    EXPECT_EQ(guardViewWhileAsking().tone, StatusTone::Waiting);
}

TEST(ProtectionStatus, AutomaticUpdatesAreActiveOnlyWithALocationAndNoFailure)
{
    struct Case {
        const char* what;
        UpdateFacts facts;
        StatusTone tone;
        const char* word;
        const char* saying;
    };
    // UpdateFacts is filled in order: automatic, location, location usable, last failed, reason,
    // then a flag that is true in every row. The switch is checked first, so an off switch hides a
    // failure. Then come an empty location, then a folder that is not there (named in the text),
    // then the last failure, whose reason starts on a new line with a capital letter.
    const Case cases[] = {
        { "working", { true, "https://updates.example.org/vz", true, false, "", true }, StatusTone::Good, "Active", "are activated" },
        { "switched off", { false, "https://updates.example.org/vz", true, false, "", true }, StatusTone::Bad, "Deactived", "are deactivated" },
        { "switched off after a failure", { false, "/var/lib/clamav", true, true, "404", true }, StatusTone::Bad, "Deactived", "are deactivated" },
        { "no location", { true, "", false, false, "", true }, StatusTone::Bad, "Not working", "no update location is set" },
        { "missing folder", { true, "/srv/signatures", false, false, "", true }, StatusTone::Bad, "Not working", "folder /srv/signatures does not exist" },
        { "last run failed", { true, "/var/lib/clamav", true, true, "the server answered 404", true }, StatusTone::Bad, "Not working",
            "last update failed.\nThe server answered 404" },
    };
    for (const Case& c : cases) {
        const StateView view = updatesView(c.facts);
        EXPECT_EQ(view.tone, c.tone) << c.what;
        EXPECT_EQ(view.word, c.word) << c.what;
        EXPECT_NE(view.explanation.find(c.saying), std::string::npos) << c.what << ": " << view.explanation;
    }
}

TEST(ProtectionStatus, DefinitionsSayWhatIsWrongWithThem)
{
    // Fixed now for the table, 14.03.2026 09:26:53; the age of the definitions is counted in
    // calendar days up to this date.
    const LocalDateTime today { 2026, 3, 14, 9, 26, 53, 6 };
    struct Case {
        const char* what;
        DefinitionsFacts facts;
        std::vector<std::string> problems; // a part of each, in order
    };
    // A now whose year is 1970 is taken as not given and replaced by today, so only the rows
    // across a year or a leap day pass a now of their own.
    const auto facts = [&](int y, int m, int d, std::uint32_t signatures, bool failed = false, std::string reason = {},
                           LocalDateTime now = {}) {
        return DefinitionsFacts { y, m, d, signatures, "", failed, std::move(reason), now.year == 1970 ? today : now };
    };
    // Age becomes a problem at four days: 14.03 minus 11.03 is 3 and passes, while 10.03 gives 4.
    // 30.12.2025 to 03.01.2026 is 1 + 3 = 4, and 26.02.2028 to 01.03.2028 is 3 through the leap
    // day plus 1 = 4, whatever the time of day. Exactly TestSignatureCount signatures is a
    // problem, one more is not. Problems come in a fixed order: signatures, age, failure. 02.01 to
    // 14.03.2026 is 29 + 28 + 14 = 71 days.
    const Case cases[] = {
        { "current", facts(2026, 3, 14, 8'712'345), {} },
        { "three days old", facts(2026, 3, 11, 8'712'345), {} },
        { "four days old", facts(2026, 3, 10, 8'712'345), { "4 days old" } },
        { "old across a year", facts(2025, 12, 30, 8'712'345, false, {}, { 2026, 1, 3, 0, 0, 0, 6 }), { "4 days old" } },
        { "old across a leap day", facts(2028, 2, 26, 8'712'345, false, {}, { 2028, 3, 1, 23, 59, 0, 3 }), { "4 days old" } },
        { "dated in the future", facts(2026, 4, 1, 8'712'345), {} },
        { "test signatures only", facts(2026, 3, 14, engine::TestSignatureCount), { "built-in test signatures" } },
        { "one above the test signatures", facts(2026, 3, 14, engine::TestSignatureCount + 1), {} },
        { "no engine: no date, nothing loaded", facts(0, 0, 0, 0), { "No definitions are loaded" } },
        { "update failed", facts(2026, 3, 14, 8'712'345, true, "the server answered 404"), { "last update failed. The server answered 404" } },
        { "everything at once", facts(2026, 1, 2, engine::TestSignatureCount, true, ""),
            { "built-in test signatures", "71 days old", "The last update failed." } },
    };
    for (const Case& c : cases) {
        const DefinitionsView view = definitionsView(c.facts);
        // The tone follows from the problem list alone: Good with none, Bad with any.
        EXPECT_EQ(view.tone, c.problems.empty() ? StatusTone::Good : StatusTone::Bad) << c.what;
        EXPECT_EQ(view.signatures, c.facts.signatures) << c.what;
        ASSERT_EQ(view.problems.size(), c.problems.size()) << c.what;
        for (std::size_t i = 0; i < c.problems.size(); ++i)
            EXPECT_NE(view.problems[i].find(c.problems[i]), std::string::npos) << c.what << ": " << view.problems[i];
    }
    DefinitionsView shown = definitionsView(facts(2026, 3, 7, 12));
    // The date is shown as day.month.year with two-digit day and month; an empty from is replaced
    // by a sentence naming the package.
    EXPECT_EQ(shown.date, "07.03.2026");
    EXPECT_EQ(shown.from, "The package's definitions");
    DefinitionsFacts fetched = facts(2026, 3, 7, 12);
    fetched.from = "https://updates.example.org/vz";
    EXPECT_EQ(definitionsView(fetched).from, "https://updates.example.org/vz");
    // calendarDaysBetween gives no value for a date that is not on the calendar, and 2026 has no
    // 29 February.
    EXPECT_FALSE(calendarDaysBetween(2026, 2, 29, today)) << "no such day";
}

// One state from the three boxes: protected only when the guard examines opens with real,
// current definitions whose updates work; the first reason otherwise. The Guard box
// keeps "Active" but claims protection only when the whole state backs it.
TEST(ProtectionStatus, TheWholeStateIsProtectedOnlyWhenEveryBoxBacksIt)
{
    const LocalDateTime today { 2026, 3, 14, 9, 26, 53, 6 };
    const StateView guardGood = guardView(word(true, true, true, 3));
    const StateView updatesGood = updatesView(UpdateFacts { true, "https://updates.example.org/vz", true, false, "", true });
    // Definitions dated 2026-03-day against the fixed today; failed rows carry a reason, so the
    // whole-state reason can be matched against it.
    const auto definitions = [&](std::uint32_t signatures, int day, bool failed = false) {
        return DefinitionsFacts { 2026, 3, day, signatures, "", failed, failed ? "the server answered 404" : "", today };
    };
    struct Case {
        const char* what;
        StateView guard;
        DefinitionsFacts definitions;
        StateView updates;
        Protection level;
        const char* reason; // a part of it
    };
    // Guard trouble and test-only signatures give NotProtected; old definitions, a failed update
    // or switched-off updates give AtRisk. With test signatures plus a failed update, the reason
    // names the signatures, so they outrank the failure. Day 1 against 14.03 gives 13 days old.
    // The empty fragment in the first row matches any reason.
    const Case cases[] = {
        { "everything works", guardGood, definitions(8'712'345, 14), updatesGood, Protection::Protected, "" },
        { "still asking the service", guardViewWhileAsking(), definitions(8'712'345, 14), updatesGood, Protection::Checking, "Asking" },
        { "the guard service is down", guardView(std::nullopt), definitions(8'712'345, 14), updatesGood, Protection::NotProtected,
            "guard service is not running" },
        { "the guard switched off", guardView(word(false, true, true, 3)), definitions(8'712'345, 14), updatesGood,
            Protection::NotProtected, "deactivated" },
        { "test signatures only", guardGood, definitions(engine::TestSignatureCount, 14), updatesGood, Protection::NotProtected,
            "built-in test signatures" },
        { "test signatures, and the update failed", guardGood, definitions(engine::TestSignatureCount, 14, true), updatesGood,
            Protection::NotProtected, "built-in test signatures" },
        { "old definitions", guardGood, definitions(8'712'345, 1), updatesGood, Protection::AtRisk, "13 days old" },
        { "the last update failed", guardGood, definitions(8'712'345, 14, true), updatesGood, Protection::AtRisk,
            "The last update failed. The server answered 404" },
        { "updates switched off", guardGood, definitions(8'712'345, 14),
            updatesView(UpdateFacts { false, "", false, false, "", true }), Protection::AtRisk, "deactivated" },
    };
    for (const Case& c : cases) {
        const DefinitionsView view = definitionsView(c.definitions);
        // protectionState takes the guard and update views as built, the definitions view, and the
        // raw signature count beside it.
        const ProtectionState whole = protectionState(c.guard, view, c.definitions.signatures, c.updates);
        EXPECT_EQ(whole.level, c.level) << c.what;
        EXPECT_NE(whole.reason.find(c.reason), std::string::npos) << c.what << ": " << whole.reason;
        // guardBoxView keeps the guard's own word even when the whole state is worse, but it drops
        // the protected sentence that guardGood carries unless the level is Protected.
        const StateView box = guardBoxView(c.guard, whole);
        EXPECT_EQ(box.word, c.guard.word) << c.what;
        EXPECT_EQ(box.explanation.find("now automatically protected") != std::string::npos, c.level == Protection::Protected) << c.what;
    }
    EXPECT_EQ(protectionWords(Protection::AtRisk), "At risk");
    EXPECT_EQ(protectionWords(Protection::NotProtected), "Not protected");
}

class UpdateFactsTest : public ::testing::Test {
protected:
    // Writes the update source under the machine key; read() then prefers it over the user's
    // SigPath setting.
    void setMachineSource(const std::string& value)
    {
        auto key = registry->createKey(Hive::LocalMachine, settings::MachineKey);
        ASSERT_TRUE(key);
        ASSERT_TRUE((*key)->set(settings::UpdateSource, RegValue::string(value)));
    }
    // Each read starts a fresh record of the folders asked about; the callback reports a folder as
    // present only when it equals existing.
    UpdateFacts read()
    {
        asked.clear();
        return readUpdateFacts(profile, [this](const std::string& folder) {
            asked.push_back(folder);
            return folder == existing;
        });
    }

    test::TempDir dir;
    // The registry is opened in the test's own temporary folder, so the first read sees nothing
    // stored.
    std::unique_ptr<Registry> registry = platform::openRegistry(platform::RegistryLocation::inFolder(dir.path()));
    Profile profile { *registry };
    std::string existing = "/srv/signatures";
    std::vector<std::string> asked;
};

TEST_F(UpdateFactsTest, ComeFromTheRegistryAndTheFolderThatIsThere)
{
    // Nothing stored: automatic updates on (the default the service's start writes), the
    // distribution's folder, which is not here.
    UpdateFacts facts = read();
    EXPECT_TRUE(facts.automatic);
    EXPECT_EQ(facts.location, "/var/lib/clamav");
    // The default folder is asked about exactly once, and since it is not the existing one it
    // counts as unusable.
    EXPECT_FALSE(facts.locationUsable);
    EXPECT_EQ(asked, std::vector<std::string> { "/var/lib/clamav" });
    EXPECT_FALSE(facts.lastFailed);

    // The user's location, then the machine's, which comes first.
    ASSERT_TRUE(profile.writeString(settings::Settings, settings::SigPath, "/srv/signatures"));
    facts = read();
    EXPECT_EQ(facts.location, "/srv/signatures");
    EXPECT_TRUE(facts.locationUsable);
    // A machine source set after the user's location takes its place.
    setMachineSource("https://updates.example.org/vz");
    facts = read();
    EXPECT_EQ(facts.location, "https://updates.example.org/vz");
    EXPECT_TRUE(facts.locationUsable);
    // A web address counts as usable without the folder callback being asked.
    EXPECT_TRUE(asked.empty()) << "a web address is no folder";

    // Records a failed run with its reason, which the facts read below report as lastFailed.
    ASSERT_TRUE(schedule::writeUpdateOutcome(*registry, LocalDateTime { 2026, 3, 14, 9, 0, 0, 6 }, true, "the server answered 404"));
    // Switched off in the update entry the service runs by (the tray's switch too).
    auto scheduler = registry->createKey(Hive::LocalMachine, settings::SchedulerKey);
    ASSERT_TRUE(scheduler);
    // The automatic switch is read from flags1 of the scheduler key, and a leading 0 turns it off.
    ASSERT_TRUE((*scheduler)->set("flags1", RegValue::string("0100000000512")));
    facts = read();
    EXPECT_FALSE(facts.automatic);
    ASSERT_TRUE((*scheduler)->set("flags1", RegValue::string("1100000000512")));
    EXPECT_TRUE(read().automatic);
    // Only the frequency part differs from the previous value, and code 0 also makes automatic
    // false.
    ASSERT_TRUE((*scheduler)->set("flags1", RegValue::string("1100000000012")));
    EXPECT_FALSE(read().automatic) << "frequency code 0: never";
    // These check the facts from the first flags1 read, taken after the failure was written.
    EXPECT_TRUE(facts.lastFailed);
    EXPECT_EQ(facts.reason, "the server answered 404");
}

TEST(ProtectionStatus, SpeaksTheChosenLanguage)
{
    // Starts the language manager on the built application folder with German chosen; the test
    // goes on only if a language index was set.
    auto german = LanguageManager::start(test::builtAppDir(), "de-de", WindowedProgramLanguageSlots);
    ASSERT_GE(german->currentIndex(), 0);
    // Views built until the source is removed take their text from German; installing nullptr
    // brings back the English texts for the second list.
    installTextSource(german);
    const std::vector<StateView> views = {
        guardView(std::nullopt), guardView(word(true, false, true, 0)), guardView(word(true, true, false, 1)),
        guardView(word(true, true, true, 0)), guardViewWhileAsking(), updatesView({ true, "", false, false, "", true }),
        updatesView({ true, "/srv/x", false, false, "", true }), updatesView({ true, "/srv/x", true, true, "", true }),
    };
    const DefinitionsView definitions
        = definitionsView({ 2026, 1, 2, engine::TestSignatureCount, "", true, "", LocalDateTime { 2026, 3, 14, 0, 0, 0, 6 } });
    const DefinitionsView none = definitionsView({ 0, 0, 0, 0, "", false, "", {} });
    installTextSource(nullptr);

    const std::vector<StateView> english = {
        guardView(std::nullopt), guardView(word(true, false, true, 0)), guardView(word(true, true, false, 1)),
        guardView(word(true, true, true, 0)), guardViewWhileAsking(), updatesView({ true, "", false, false, "", true }),
        updatesView({ true, "/srv/x", false, false, "", true }), updatesView({ true, "/srv/x", true, true, "", true }),
    };
    // Each word and explanation must differ from the English one built from the same facts, so no
    // string stays untranslated.
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_NE(views[i].word, english[i].word) << i;
        EXPECT_NE(views[i].explanation, english[i].explanation) << i;
    }
    EXPECT_EQ(views[0].word, "Nicht geschützt");
    // The folder name must survive inside the translated sentence.
    EXPECT_EQ(views[6].explanation.find("/srv/x") != std::string::npos, true) << views[6].explanation;
    ASSERT_EQ(definitions.problems.size(), 3u);
    EXPECT_NE(definitions.problems[0].find("Test"), std::string::npos) << definitions.problems[0];
    EXPECT_NE(definitions.problems[1].find("71"), std::string::npos) << definitions.problems[1];
    EXPECT_NE(definitions.from, "The package's definitions");
    ASSERT_EQ(none.problems.size(), 1u);
    // The German not-loaded problem must not contain the English wording.
    EXPECT_EQ(none.problems[0].find("No definitions"), std::string::npos) << none.problems[0];
}

} // namespace
} // namespace vz
