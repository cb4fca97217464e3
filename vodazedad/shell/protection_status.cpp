/*
 * Turns the guard service's answer, the definitions' facts and the registry's update state into
 * the Main Screen's state boxes and one overall protection level. guardView and updatesView each
 * test their conditions in a fixed order and report only the first one that fails, while
 * definitionsView collects every problem it finds. protectionState then ranks the three results,
 * with the guard first, and guardBoxView rewords a working guard's box when the whole state falls
 * short. readUpdateFacts gathers the update facts from the profile's registry, using a folder
 * check supplied by the caller.
 */
#include "vodazedad/shell/protection_status.h"

#include "common/engine/engine_records.h"
#include "common/lang/local_text.h"
#include "common/schedule/schedule_table.h"
#include "common/schedule/update_frequency.h"
#include "common/schedule/update_state.h"
#include "common/settings/settings_names.h"
#include "common/text.h"

#include <chrono>

namespace vz {

namespace {

std::string active()
{
    return LocalText("active", "Active");
}

std::string inactive()
{
    return LocalText("inactive", "Deactived");
}

// Every red box is built here, with the state word and explanation moved in.
StateView bad(std::string word, std::string explanation)
{
    return StateView { StatusTone::Bad, std::move(word), std::move(explanation) };
}

// The guard is on but opens are not examined: the reason, then what it means.
StateView notProtected(std::string_view key, std::string_view english)
{
    return bad(LocalText("notprotected", "Not protected"),
        LocalText(key, english) + "\n" + LocalText("guardnotexamined", "Opened files are not being examined for infections."));
}

std::optional<std::chrono::sys_days> dayOf(int year, int month, int day)
{
    // Nonpositive parts and dates that do not exist, such as day 31 of month 2, give nothing; this
    // covers the zero date used when no engine told one, so that date gets no age check.
    const std::chrono::year_month_day date { std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
        std::chrono::day(static_cast<unsigned>(day)) };
    if (year <= 0 || month <= 0 || day <= 0 || !date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date);
}

} // namespace

StateView guardView(const std::optional<GuardStatusWord>& answer)
{
    // No answer means no service, so the box is red whatever else is known.
    if (!answer)
        return bad(LocalText("notprotected", "Not protected"),
            LocalText("guardnoservice", "The guard service is not running.\nYour system is not protected against infections."));
    if (answer->protecting())
        return StateView { StatusTone::Good, active(),
            LocalText("guardactive", "The automatic VirusGuard is activated.\nYour system is now automatically protected against infections.") };
    // The switch first: that is what a person can change from here.
    if (!answer->guardOn)
        return bad(inactive(),
            LocalText("guardinactive", "The automatic VirusGuard is deactivated.\nYour system is not protected against infections.\nWe recommend that you activate VirusGuard."));
    // The remaining causes are tested in order (daemon link, then engine), and any other case that
    // is not protecting is reported as no file system being watched.
    if (!answer->daemonLinked)
        return notProtected("guardnodaemon", "The guard's interception daemon is not linked to the guard service.");
    if (!answer->engineLoaded)
        return notProtected("guardnoengine", "The guard has no scan engine loaded: its definitions are being replaced or could not be loaded.");
    return notProtected("guardnofilesystems", "The guard is not watching any file system.");
}

StateView guardViewWhileAsking()
{
    return StateView { StatusTone::Waiting, LocalText("guardasking", "Checking..."),
        LocalText("guardaskingtext", "Asking the guard service whether your system is protected.") };
}

StateView updatesView(const UpdateFacts& facts)
{
    if (!facts.automatic)
        return bad(inactive(),
            LocalText("dlinactive", "Automatic Virus Signature updates are deactivated.\nYou must check for new signature updates and download them yourself.\nFor optimum protection it is recommended to activate the automatic download of signature files."));
    // The checks run in order: switched off, no location, unusable location, service down, last
    // run failed. The first one hit decides, so a failed run is mentioned only when everything
    // before it is in place.
    const std::string notWorking = LocalText("notworking", "Not working");
    if (facts.location.empty())
        return bad(notWorking,
            LocalText("dlnolocation", "Automatic Virus Signature updates are switched on, but no update location is set.\nSet one on the Preferences page."));
    if (!facts.locationUsable)
        return bad(notWorking,
            text::fillTemplate(LocalText("dlnofolder", "Automatic Virus Signature updates are switched on, but the update folder %s does not exist.\nSet another update location on the Preferences page."),
                { facts.location }));
    if (!facts.serviceRunning)
        return bad(notWorking,
            LocalText("dlnoservice", "Automatic Virus Signature updates are switched on, but the guard service, which runs them, is not running."));
    if (facts.lastFailed) {
        std::string explanation = LocalText("dlfailed", "Automatic Virus Signature updates are switched on, but the last update failed.");
        if (!facts.reason.empty())
            explanation += "\n" + text::sentence(facts.reason);
        return bad(notWorking, explanation);
    }
    return StateView { StatusTone::Good, active(),
        LocalText("dlactive", "Automatic Virus Signature updates are activated.\nYour system will automatically check for new signature updates and download them for you.") };
}

std::optional<int> calendarDaysBetween(int year, int month, int day, const LocalDateTime& later)
{
    const auto from = dayOf(year, month, day);
    const auto to = dayOf(later.year, later.month, later.day);
    if (!from || !to)
        return std::nullopt;
    // Subtracting sys_days counts whole calendar days with no time of day involved: day 28 to day
    // 31 of the same month gives 3, and a first date after the second gives a negative count.
    return static_cast<int>((*to - *from).count());
}

DefinitionsView definitionsView(const DefinitionsFacts& facts)
{
    DefinitionsView view;
    view.signatures = facts.signatures;
    // Zero-padded day.month.year: day 5 of month 3 gives "05.03." followed by the four-digit year;
    // with no engine date it reads "00.00.0000".
    view.date = text::format("%02d.%02d.%04d", facts.day, facts.month, facts.year);
    view.from = facts.from.empty() ? LocalText("definitionspackage", "The package's definitions") : facts.from;
    // No signatures and test-only signatures exclude each other; the age and failed-update checks
    // below can add further problems, and any problem at all turns the box red.
    if (facts.signatures == 0)
        view.problems.push_back(LocalText("sigsnone", "No definitions are loaded: nothing is found."));
    else if (facts.signatures <= engine::TestSignatureCount)
        view.problems.push_back(LocalText("sigstestonly", "Only the built-in test signatures are installed: real threats are not found."));
    // Only an age above MaxDefinitionsAgeDays counts: 3 days old is still fine, 4 adds "The
    // definitions are 4 days old."; negative ages and invalid dates add nothing.
    if (const auto age = calendarDaysBetween(facts.year, facts.month, facts.day, facts.today); age && *age > MaxDefinitionsAgeDays)
        view.problems.push_back(text::fillTemplate(LocalText("sigsold", "The definitions are %s days old."), { std::to_string(*age) }));
    if (facts.lastUpdateFailed) {
        std::string problem = LocalText("sigsupdatefailed", "The last update failed.");
        if (!facts.reason.empty())
            problem += " " + text::sentence(facts.reason);
        view.problems.push_back(problem);
    }
    view.tone = view.problems.empty() ? StatusTone::Good : StatusTone::Bad;
    return view;
}

namespace {

std::string firstLine(const std::string& text)
{
    // With no newline, find gives npos and substr(0, npos) keeps the whole text.
    return text.substr(0, text.find('\n'));
}

} // namespace

ProtectionState protectionState(const StateView& guard, const DefinitionsView& definitions, std::uint32_t signatures, const StateView& updates)
{
    // The guard decides first: Waiting gives Checking, Bad gives NotProtected, each with the first
    // line of the guard's explanation as the reason.
    if (guard.tone == StatusTone::Waiting)
        return ProtectionState { Protection::Checking, firstLine(guard.explanation) };
    if (guard.tone == StatusTone::Bad)
        return ProtectionState { Protection::NotProtected, firstLine(guard.explanation) };
    // Definitions that find nothing real protect from nothing, however well the guard
    // works.
    if (signatures <= engine::TestSignatureCount && !definitions.problems.empty())
        return ProtectionState { Protection::NotProtected, definitions.problems.front() };
    // Any other definitions problem only puts a working guard at risk: real signatures 5 days old
    // give AtRisk with the reason "The definitions are 5 days old.". The emptiness test keeps
    // front() from running on an empty list.
    if (definitions.tone == StatusTone::Bad && !definitions.problems.empty())
        return ProtectionState { Protection::AtRisk, definitions.problems.front() };
    // An updates box that is Bad or still Waiting also means at risk; switched-off updates give
    // the reason "Automatic Virus Signature updates are deactivated."
    if (updates.tone != StatusTone::Good)
        return ProtectionState { Protection::AtRisk, firstLine(updates.explanation) };
    return ProtectionState { Protection::Protected, {} };
}

StateView guardBoxView(const StateView& guard, const ProtectionState& whole)
{
    // Only a Good guard under a whole state other than Protected is changed; the tone and word are
    // kept, and the explanation is replaced by the short active line plus the whole state's
    // reason.
    if (guard.tone != StatusTone::Good || whole.level == Protection::Protected)
        return guard;
    StateView view = guard;
    view.explanation = LocalText("guardactiveonly", "The automatic VirusGuard is activated.") + "\n"
        + text::fillTemplate(LocalText("guardbutatrisk", "Your system is not fully protected: %s"), { whole.reason });
    return view;
}

std::string protectionWords(Protection level)
{
    switch (level) {
    case Protection::Checking:
        return LocalText("statechecking", "Checking");
    case Protection::Protected:
        return LocalText("stateprotected", "Protected");
    case Protection::AtRisk:
        return LocalText("stateatrisk", "At risk");
    case Protection::NotProtected:
        return LocalText("notprotected", "Not protected");
    }
    // Reached only by a value outside the four enumerators, which gets empty text.
    return {};
}

UpdateFacts readUpdateFacts(Profile& profile, const std::function<bool(const std::string&)>& folderExists)
{
    UpdateFacts facts;
    // The update entry the guard service's scheduler runs by, which the tray switches
    // too (not the user's own AutoUpdate, which may say otherwise). A table never
    // written gets the default at the service's start: on.
    const bool written = schedule::updateEntryWritten(profile.registry());
    // Automatic means the table was never written, or its update entry is active with an hour
    // other than NeverUpdate; an active entry set to NeverUpdate counts as off.
    const ScheduleEntry entry = schedule::loadScheduleTable(profile.registry(), schedule::OnceFields::Skip)[UpdateEntry];
    facts.automatic = !written || (entry.active && entry.hour != schedule::NeverUpdate);
    facts.location = schedule::updateLocation(profile.registry(), profile.readString(settings::Settings, settings::SigPath, ""));
    // Web locations need no folder check, and folderExists is called only for a non-empty location
    // that is not a web address; serviceRunning keeps its default here.
    facts.locationUsable = !facts.location.empty() && (schedule::isWebLocation(facts.location) || folderExists(facts.location));
    const schedule::UpdateState state = schedule::readUpdateState(profile.registry());
    facts.lastFailed = state.lastFailed;
    facts.reason = state.reason;
    return facts;
}

} // namespace vz
