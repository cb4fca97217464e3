// vodazedad-mailscan [--check|--delete-clean] FILE...: the guard service's mail scan on
// message files, for administrators, mail filters and tests. An infected file is
// rewritten exactly as the service would do it; a clean one is left alone unless
// --delete-clean asks for the mail interceptor's protocol (a clean file is deleted),
// as the mail filter that installLSP installs does. The outcome is printed per file;
// --check only reports. The exit codes are in the usage text.
#include "common/engine/scan_engine.h"
#include "common/files.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/paths.h"
#include "common/program_arguments.h"
#include "common/settings/settings_store.h"
#include "common/text.h"
#include "platform/atoms/file_atom_table.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/ui/console_user_interface.h"
#include "service/mail/engine_file_tester.h"
#include "service/mail/mail_request.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vz::LocalText;
using vz::text::fillTemplate;
using vz::mail::MailScanOutcome;

// Printed whole for --help; the codes listed at its end are the ones that report and main return.
const char* const Usage =
    "Usage: vodazedad-mailscan [--check | --delete-clean] FILE...\n"
    "\n"
    "Runs the guard service's mail scan on message files as the mail interceptor writes\n"
    "them, with the scan engine of the folder this program lies in. The whole message and\n"
    "every part are tested, and the file is then treated so:\n"
    "  clean        the message file is left as it is (with --delete-clean it is DELETED,\n"
    "               as the mail interceptor's protocol has it: the interceptor takes a file\n"
    "               that is gone as a clean message)\n"
    "  infected     the subject gets a notice with the virus name, the contents of the\n"
    "               infected and of the attached parts are cut out, the file is rewritten,\n"
    "               and the atom \"qelavat\" of the runtime folder is added\n"
    "  not scanned  a bound was met (file size, multipart levels, parts, header fields,\n"
    "               boundary length) or the engine could not test a part wholly: the file\n"
    "               is left unchanged (the atom is still added when a virus was found)\n"
    "\n"
    "Options:\n"
    "  --check          only report: no file is rewritten or deleted, no atom is added\n"
    "  --delete-clean   delete a clean message file (the mail filter installed by\n"
    "                   installLSP, vodazedad-mailfilter, runs this program so)\n"
    "  -h, --help       this text\n"
    "  -V, --version    the program's version\n"
    "\n"
    "Texts follow the machine-wide Language setting, as in the guard service.\n"
    "\n"
    "Exit code: 0 every file clean; 1 a virus was found (every file handled); 2 a file\n"
    "could not be opened, was not scanned wholly or was left unchanged, no engine is\n"
    "available, or the arguments are wrong.\n";

// Outcome lines go to stdout; problems and errors are passed stderr.
void printLine(const std::string& line, std::FILE* stream = stdout)
{
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
}

// A name from a mail, without the control characters that could steer the terminal.
std::string printable(std::string_view text)
{
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Every byte below 0x20 and DEL becomes '?', so a name taken from the mail cannot carry
        // terminal escape sequences; bytes 0x80 and above pass unchanged, which keeps UTF-8 names
        // intact.
        out += u < 0x20 || u == 0x7f ? '?' : c;
    }
    return out;
}

// The outcome line of one file; answers the file's exit code.
int report(const std::string& path, const MailScanOutcome& outcome)
{
    using Disposition = MailScanOutcome::Disposition;
    // Made printable once for all the lines below that name the virus.
    const std::string virus = printable(outcome.lastVirusName);
    // Starts at 1 when a virus was found; each case that leaves the file untreated raises it to 2,
    // so main's maximum ranks an unfinished file above a found virus.
    int code = outcome.infected ? 1 : 0;
    switch (outcome.disposition) {
    case Disposition::NotOpened:
        printLine(fillTemplate(LocalText("mailscannotopened", "%s: cannot be opened"), { path }));
        code = 2;
        break;
    case Disposition::Deleted:
        printLine(fillTemplate(LocalText("mailscanclean", "%s: clean, deleted"), { path }));
        break;
    case Disposition::Rewritten:
        printLine(fillTemplate(LocalText("mailscaninfected", "%s: infected (%s), rewritten"), { path, virus }));
        break;
    case Disposition::NotScanned:
        printLine(fillTemplate(outcome.infected
                ? LocalText("mailscannotscannedinfected", "%s: infected (%s), not scanned completely, left unchanged")
                : LocalText("mailscanincomplete", "%s: not scanned completely, left unchanged"),
            { path, virus }));
        // An infected message that was not scanned wholly still gives 2, not 1, because the file
        // was left as it was.
        code = 2;
        break;
    case Disposition::LeftUnchanged:
        // Covers both a failed rewrite of an infected file and a failed delete of a clean one;
        // infected chooses the text.
        printLine(fillTemplate(outcome.infected
                ? LocalText("mailscanrewritefailed", "%s: infected (%s), could not be rewritten, left unchanged")
                : LocalText("mailscandeletefailed", "%s: clean, could not be deleted, left unchanged"),
            { path, virus }));
        code = 2;
        break;
    case Disposition::Kept:
        printLine(fillTemplate(LocalText("mailscankept", "%s: clean"), { path }));
        break;
    // Keeps 0 or 1 from infected, so a check-only run signals a virus through its exit code
    // without touching the file.
    case Disposition::Checked:
        printLine(fillTemplate(outcome.infected ? LocalText("mailscancheckedinfected", "%s: infected (%s), checked only")
                                                : LocalText("mailscancheckedclean", "%s: clean, checked only"),
            { path, virus }));
        break;
    }
    // Only parts with a virus name are listed, under shownAs, so a part without a name appears as
    // attachment-<n>.
    for (const auto& attachment : outcome.attachments) {
        if (attachment.virusName.empty())
            continue;
        printLine("  " + printable(attachment.shownAs) + ": " + printable(attachment.virusName));
    }
    // Problems may quote paths and names from the mail, so they are made printable too.
    for (const auto& problem : outcome.problems)
        printLine("  " + printable(problem), stderr);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    enum { Check = 1, DeleteClean, Help, Version };
    static constexpr vz::arguments::Option Options[] = {
        { Check, "check", 0, vz::arguments::Value::None },
        { DeleteClean, "delete-clean", 0, vz::arguments::Value::None },
        { Help, "help", 'h', vz::arguments::Value::None },
        { Version, "version", 'V', vz::arguments::Value::None },
    };
    auto parsed = vz::arguments::parse(vz::arguments::fromMain(argc, argv), Options, "vodazedad-mailscan");
    if (!parsed.parsed) {
        std::fprintf(stderr, "vodazedad-mailscan: %s\n", parsed.error.c_str());
        // Wrong arguments exit with 2, as the usage text says.
        return 2;
    }
    if (parsed.parsed->has(Help)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (parsed.parsed->has(Version)) {
        std::printf("vodazedad-mailscan %s\n", VZ_PROGRAM_VERSION);
        return 0;
    }
    const bool checkOnly = parsed.parsed->has(Check);
    const bool deleteClean = parsed.parsed->has(DeleteClean);
    // Check-only never deletes, so asking for both modes is an argument error.
    if (checkOnly && deleteClean) {
        std::fputs("vodazedad-mailscan: --check and --delete-clean exclude each other\n", stderr);
        return 2;
    }
    const std::vector<std::string>& paths = parsed.parsed->operands;

    // The guard service's language: the machine-wide setting, not this user's.
    const std::string appDir = vz::paths::withTrailingSeparator(vz::files::ownProgramFolder());
    std::string language;
    // Without a registry the language stays empty.
    if (auto registry = vz::platform::openRegistry(vz::platform::RegistryLocation::fromEnvironment())) {
        vz::platform::ConsoleUserInterface ui;
        vz::SettingsStore settings(*registry, ui, "vodazedad-mailscan");
        language = settings.ReadMachineLanguage();
    }
    // The text source is installed before any message below is printed, so the short usage line
    // and the engine error use the chosen language.
    vz::installTextSource(vz::LanguageManager::start(appDir, language, vz::ServiceLanguageSlots));

    // Checked only after the texts are set up, so this usage line is localised while --help prints
    // the fixed text.
    if (paths.empty()) {
        printLine(LocalText("mailscanusage", "Usage: vodazedad-mailscan [--check | --delete-clean] FILE... (--help tells more)"), stderr);
        return 2;
    }

    // Without an engine no message is touched: deleting one would pass it as clean.
    vz::platform::DynamicLibraryLoader loader;
    // The engine's files are looked for in the folder of this program itself.
    auto engine = vz::engine::ScanEngine::start(loader, vz::engine::EnginePaths::inFolder(appDir));
    if (!engine) {
        printLine(fillTemplate(LocalText("mailscannoengine", "No scan engine is available: %s"), { engine.error().text() }),
            stderr);
        return 2;
    }

    vz::mail::EngineFileTester tester(**engine);
    vz::mail::NoGuard guard; // no driver here: guard off and on do nothing
    auto atoms = vz::platform::openRuntimeAtomTable();
    std::error_code ec;
    // The error_code overload does not throw; on failure or an empty answer, /tmp becomes the base
    // under which each message gets its private folder.
    std::string scratch = std::filesystem::temp_directory_path(ec).string();
    if (ec || scratch.empty())
        scratch = "/tmp";
    vz::mail::MailScan scan(guard, tester, *atoms, scratch);
    scan.setCheckOnly(checkOnly);
    scan.setDeleteClean(deleteClean);
    // Each path's outcome is read from the request right after its run.
    vz::mail::MailRequest request(scan);

    int exitCode = 0;
    for (const std::string& path : paths) {
        request.run(path);
        // The exit code is the highest over all files: all clean gives 0, while one infected file
        // plus one that could not be opened gives 2. Every path is handled even after an earlier
        // failure.
        exitCode = std::max(exitCode, report(path, request.outcome()));
    }
    return exitCode;
}
