// vodazedad-update: the signature update from a terminal, exactly as the windowed
// program runs it for "-sigupdate", with the progress on the terminal.
#include "common/environment.h"
#include "common/files.h"
#include "common/lang/language_manager.h"
#include "common/lang/local_text.h"
#include "common/settings/settings_names.h"
#include "common/settings/settings_store.h"
#include "platform/digest/openssl_digests.h"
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

constexpr const char* ProgramTitle = "Vantrelo Vodazedad";

constexpr const char* Usage = R"(Usage: vodazedad-update [--help]

Brings the scan engine's files of the installation folder up to date from the update
location (the setting Settings SigPath of the user's profile, a web address), as the
windowed program does for "-sigupdate": it fetches SigPath/update.ini, downloads every
listed file whose MD5 differs from the installed copy into Update/, keeps the engine
files in Backup/, installs the downloads while this program's and the guard service's
engines are stopped, and puts the backup back when the engine no longer starts. Then
it writes "lastupdate" of the schedule table.

Set the location with:
  vodazedad-reg add "HKCU\Software\Vantrelo\Vantrelo VodaZedad\Settings" /v SigPath /t REG_SZ /d https://updates.example.org/vodazedad

Exit status:
  0  up to date, or new files installed and the engine started with them
  1  the engine did not start with the new files: the backup was put back
  2  nothing installed (no location, the list or a file could not be fetched or was
     wrong, or the backup could not be made), or wrong usage
)";

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        }
        std::fprintf(stderr, "vodazedad-update: unknown argument \"%s\"\n(vodazedad-update --help tells how to call it)\n", argv[i]);
        return 2;
    }

    platform::ConsoleUserInterface ui;
    auto registry = platform::openRegistry(platform::RegistryLocation::fromEnvironment());
    SettingsStore settings(*registry, ui, ProgramTitle);
    std::string appDir = settings.ReadAppDir(files::ownProgramFolder());
    if (appDir.empty())
        return 2;
    std::string language = settings.profile().readString(settings::Options, settings::OptLanguage, "");
    installTextSource(LanguageManager::start(appDir, language, WindowedProgramLanguageSlots));

    // The windowed program holds its engine from start-up on; the update stops and
    // starts it. An engine that does not start now is told and may be mended by the update.
    platform::DynamicLibraryLoader loader;
    scan::EngineSession engine(loader, ui, appDir);
    engine.start(scan::ShowMessage::Yes);

    platform::CurlDownloader downloader;
    platform::OpenSslDigests digests;
    platform::TerminalUpdateProgress progress(stdout);
    platform::UnixWindowChannel windows;
    SystemClock clock;
    update::SignatureUpdateParts parts { appDir, settings.profile().readString(settings::Settings, settings::SigPath, ""),
        downloader, digests, progress, engine, windows, *registry, clock };
    update::UpdateReport report = update::RunSignatureUpdate(parts);

    if (engine.loaded()) {
        engine::EngineInfo info = engine.info();
        std::printf("Definitions of %04d-%02d-%02d, %u signatures\n", info.definitionsYear, info.definitionsMonth,
            info.definitionsDay, info.knownViruses);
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
    return 2;
}
