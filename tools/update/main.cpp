// vodazedad-update: the signature update from a terminal, exactly as the windowed
// program runs it for "-sigupdate", with the progress on the terminal.
#include "common/environment.h"
#include "common/files.h"
#include "common/program_arguments.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/settings/settings_names.h"
#include "common/settings/settings_store.h"
#include "common/engine/definitions_header.h"
#include "common/schedule/update_state.h"
#include "platform/digest/list_signatures.h"
#include "platform/digest/openssl_digests.h"
#include "platform/process/definitions_compiler_program.h"
#include "vodazedad/shell/definitions_trial.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/http/curl_downloader.h"
#include "platform/registry/sqlite_registry.h"
#include "platform/ui/console_user_interface.h"
#include "platform/ui/terminal_update_progress.h"
#include "platform/window/unix_window_channel.h"
#include "vodazedad/scan/engine_session.h"
#include "vodazedad/shell/signature_update.h"

#include <cstdio>
#include <string>

using namespace vz;

namespace {

// The title the settings store is opened with, and so the one its messages and settings are kept
// under for this run.
constexpr const char* ProgramTitle = "Vantrelo Vodazedad";

// Printed on standard output by --help. The exit statuses it lists are the ones the switch at the
// end of main returns.
constexpr const char* Usage = R"(Usage: vodazedad-update [--from=LOCATION] [--help] [--version]

Brings the scan engine's definitions (ANTIVIR.VDF of the installation folder, kept
with the variable data in /var/lib/vodazedad) up to date from the update location, as
the windowed program does for "-sigupdate" and the guard service on its schedule.

The location is the machine's setting UpdateSource (else the user's SigPath, else
/var/lib/clamav), or LOCATION for this run:
  a folder   of signature databases, such as /var/lib/clamav, which the distribution's
             signature updater (clamav-freshclam) keeps current. When a database there
             changed since the installed definitions were built from it, the folder is
             compiled into new definitions (containers checked by their digital
             signatures).
  http://... or https://...  an update folder published with
             vodazedad-vdf --publish FOLDER --key PRIVATE.pem: its list update.ini must
             be signed (update.ini.sig) by a key of keys/*.pem in the installation
             folder, and may name nothing but ANTIVIR.VDF with its SHA-256 and size.
New definitions are test-loaded first and refused when they do not load, are older
than the installed ones, hold only the test signatures or far fewer signatures than
the installed ones. The installed file is kept in Backup/ and put back when the engine
no longer starts; a running guard service switches to the new definitions once they
have loaded, and keeps testing with the old ones until then.

Set the machine's location (administrators):
  vodazedad-reg add "HKLM\SOFTWARE\vantrelo\Vantrelo Vodazedad" /v UpdateSource /t REG_SZ /d /var/lib/clamav

Only root and the members of the group vodazedad can install definitions.

Exit status:
  0  up to date, or new definitions installed and the engine started with them
  1  the engine did not start with the new definitions: the backup was put back
  2  nothing installed (the reason is printed), or wrong usage
)";

} // namespace

int main(int argc, char** argv)
{
    // Ids for the options table below; has() and last() take these ids back to ask for an option.
    enum { From = 1, Help, Version };
    static constexpr arguments::Option Options[] = {
        { From, "from", 0, arguments::Value::Required },
        { Help, "help", 'h', arguments::Value::None },
        { Version, "version", 'V', arguments::Value::None },
    };
    auto parsed = arguments::parse(arguments::fromMain(argc, argv), Options, "vodazedad-update");
    // A parse error counts as wrong usage: the message goes to standard error and the status is 2,
    // before any setting is read.
    if (!parsed.parsed) {
        std::fprintf(stderr, "vodazedad-update: %s\n", parsed.error.c_str());
        return 2;
    }
    // Help is checked before Version, so "--help --version" prints only the usage.
    if (parsed.parsed->has(Help)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (parsed.parsed->has(Version)) {
        std::printf("vodazedad-update %s\n", VZ_PROGRAM_VERSION);
        return 0;
    }
    // The program takes no operands. Only the first one is named in the message, and the run ends
    // with status 2.
    if (!parsed.parsed->operands.empty()) {
        std::fprintf(stderr, "vodazedad-update: unknown argument \"%s\" (see 'vodazedad-update --help')\n",
            parsed.parsed->operands.front().c_str());
        return 2;
    }
    // When --from is given several times, the last value wins. An empty value means the stored
    // location is looked up further down.
    std::string from = parsed.parsed->last(From).value_or("");

    platform::ConsoleUserInterface ui;
    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    SettingsStore settings(*registry, ui, ProgramTitle);
    // The program's own folder is the fallback when no installation folder is stored. An empty
    // result ends the run with status 2, before anything is downloaded or compiled.
    std::string appDir = settings.ReadAppDir(files::ownProgramFolder());
    if (appDir.empty())
        return 2;
    std::string language = settings.profile().readString(settings::Options, settings::OptLanguage, "");
    // Installed before the update runs, so the texts it prints through LocalText come out in the
    // user's language.
    installTextSource(LanguageManager::start(appDir, language, WindowedProgramLanguageSlots));

    // This program holds no engine of its own: the new definitions are test-loaded
    // once, so that the update's memory is one engine's at most.
    platform::DynamicLibraryLoader loader;
    update::EngineDefinitionsTrial trial(loader, appDir);
    platform::ProgramDefinitionsCompiler compiler(appDir + update::CompilerProgram);
    platform::CurlDownloader downloader;
    platform::OpenSslDigests digests;
    // The public keys under the installation folder that check the signature of a published update
    // list.
    platform::Ed25519ListSignatures signatures(appDir + update::KeysFolder);
    platform::TerminalUpdateProgress progress(stdout);
    platform::UnixWindowChannel windows;
    SystemClock clock;
    // Only when --from was not given: the location comes from the registry, with the user's
    // SigPath handed in as the fallback.
    if (from.empty())
        from = schedule::updateLocation(*registry, settings.profile().readString(settings::Settings, settings::SigPath, ""));
    std::printf("Update location: %s\n", from.c_str());
    // The parts hold references to the locals above, so these must outlive RunSignatureUpdate.
    // Every local here lives until main returns.
    update::SignatureUpdateParts parts { appDir, from, downloader, digests, signatures, compiler, trial, progress, nullptr,
        windows, *registry, clock };
    update::UpdateReport report = update::RunSignatureUpdate(parts);

    // Read after the update whatever its outcome, so it describes the file installed now: the new
    // one, the restored backup or the untouched one. Without a readable header the line is
    // skipped.
    if (auto header = engine::readDefinitionsHeader(appDir + engine::DefinitionsFileName)) {
        std::printf("Definitions of %04d-%02d-%02d, %u signatures%s\n", header->year, header->month, header->day, header->signatures,
            header->testOnly() ? " (only the built-in test signatures)" : "");
    }
    switch (report.outcome) {
    case update::UpdateOutcome::UpToDate:
    case update::UpdateOutcome::Installed:
        return 0;
    case update::UpdateOutcome::Restored:
        return 1;
    case update::UpdateOutcome::Failed:
        break;
    }
    // Reached for Failed, and for any outcome the switch does not list.
    return 2;
}
