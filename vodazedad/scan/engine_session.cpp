/*
 * Owns one engine between start and stop, and turns the profile and the engine's codes into what a
 * scan and the screens use. start builds the engine's paths from the installation folder; a set
 * settings file replaces the settings path. It drops any running engine before starting, and the
 * destructor stops it too. jobOptions turns profile values into option bits and a temporary-file
 * name. errorText and warningText give the texts shown for engine results.
 */
#include "vodazedad/scan/engine_session.h"

#include "common/lang/local_text.h"
#include "common/text.h"

#include <cstring>
#include <utility>

namespace vz::scan {

namespace {

// The caption of the program's own message boxes.
constexpr std::string_view MessageCaption = "Vodazedad";

// The file and temporary-file errors carry the errno of the failure as their detail
// (0 when the engine knows none): the text names that reason, not a guess at one.
std::string withReason(std::string text, int errorDetail)
{
    // A detail of 0 or less names no reason, so the text is returned alone.
    if (errorDetail <= 0)
        return text;
    return text + " (" + std::strerror(errorDetail) + ")";
}

} // namespace

EngineSession::EngineSession(SharedLibraryLoader& loader, UserInterface& ui, std::string installationFolder)
    : m_loader(loader)
    , m_ui(ui)
    , m_folder(std::move(installationFolder))
{
}

EngineSession::~EngineSession()
{
    stop();
}

int EngineSession::start(ShowMessage show)
{
    engine::EnginePaths paths = engine::EnginePaths::inFolder(m_folder);
    // An empty m_settingsFile keeps the folder's own settings path.
    if (!m_settingsFile.empty())
        paths.settings = m_settingsFile;
    // A second start replaces the engine: the old one goes first, so its files are free.
    stop();
    auto started = engine::ScanEngine::start(m_loader, paths);
    if (started) {
        m_engine = std::move(*started);
        m_info = m_engine->infoRecord();
        return 0;
    }
    // start returns 0 on success and 1 on any failure. The box appears only when asked for, and
    // shows the failure's code and the library path.
    if (show == ShowMessage::Yes) {
        const std::string message = text::format("%s (%d)\n%s", LocalText("initerror", "Error initializing AV-Engine").c_str(),
            started.error().code, paths.library.c_str());
        m_ui.messageBox(message, MessageCaption, MessageIcon::Error, MessageButtons::Ok);
    }
    return 1;
}

void EngineSession::stop()
{
    // Destroying the engine calls SAVAPI_Done and then unloads the library.
    m_engine.reset();
}

JobOptions jobOptions(const Profile& profile, int workerNumber)
{
    constexpr std::string_view Section = "Options";
    std::uint16_t options = 0;
    // Action 0, which is also the default when the key is missing, asks for repair.
    if (profile.readInt(Section, "Action", 0) == 0)
        options |= engine::Option::Repair;
    const int level = profile.readInt(Section, "Heuristic Level", 0);
    // Levels 1 to 3 each pick one heuristics strength. Any other nonzero level adds none, but
    // still lets the macro options below apply.
    switch (level) {
    case 1:
        options |= engine::Option::HeuristicsHigh;
        break;
    case 2:
        options |= engine::Option::HeuristicsMedium;
        break;
    case 3:
        options |= engine::Option::HeuristicsLow;
        break;
    default:
        break;
    }
    if (level != 0) {
        // Only the lowest bit of each macro value counts. "Heuristic Macros" defaults to 1, so
        // macro heuristics are on with any nonzero level unless the profile clears that bit.
        if (profile.readInt(Section, "Heuristic All Macros", 0) & 1)
            options |= engine::Option::RemoveAllMacros;
        if (profile.readInt(Section, "Heuristic Macros", 1) & 1)
            options |= engine::Option::MacroHeuristics;
    }
    if (profile.readInt(Section, "Level", 0) != 0)
        options |= engine::Option::Archives;
    // Each worker gets its own temporary file: worker 3 gives "avscan03.tmp".
    return JobOptions { options, text::format("avscan%.2d.tmp", workerNumber) };
}

std::string errorText(int errorCode, int errorDetail)
{
    // Codes 23 to 28 add the errno reason through withReason; codes without a text of their own
    // get the generic form.
    switch (errorCode) {
    case 10:
        return LocalText("notdecrypted", "The virus could not be decrypted");
    case 22:
        return LocalText("outofmem", "Not enough memory available");
    case 23:
        return withReason(LocalText("notopened", "The file could not be opened"), errorDetail);
    case 24:
        return withReason(LocalText("readerr", "Read error in file"), errorDetail);
    case 25:
        return withReason(LocalText("writeerr", "Write error on file"), errorDetail);
    case 26:
        return withReason(LocalText("tempnotopened", "Temporary file could not be opened"), errorDetail);
    case 27:
        return withReason(LocalText("tempreaderr", "Read error on temp file"), errorDetail);
    case 28:
        return withReason(LocalText("tempwriteerr", "Write error on temporary file (out of disk space?)"), errorDetail);
    default:
        // The detail is printed as unsigned hex, so a detail of -1 shows as 0xffffffff.
        return text::format("%s %d : 0x%08x", LocalText("errcode", "errorcode:").c_str(), errorCode, static_cast<unsigned>(errorDetail));
    }
}

std::string warningText(std::uint32_t warningCode)
{
    // Each case matches one exact value, so a code with several bits set gets the generic hex
    // form.
    switch (warningCode) {
    case 0x1:
        return LocalText("accdenied", "Access denied");
    case 0x80:
        return LocalText("OleDamaged", "OLE file damaged");
    case 0x100:
        return LocalText("warnmacrovirus", "The tested file may be infected by a macro virus");
    case 0x200:
        return LocalText("warndroppervirus", "The tested file may be a dropper virus");
    case 0x400:
        return LocalText("warntrojan", "The file tested may contain a Trojan Horse");
    case 0x800:
        return LocalText("warnpolymorph", "The tested file may contain polymorph macros");
    case 0x1000:
        return LocalText("warnencrypted", "The document is encrypted and cannot be tested");
    case engine::Warning::LimitsExceeded:
        return LocalText("warnlimits", "Larger than the scan size limits: not tested whole");
    default:
        return text::format("%s : 0x%08x", LocalText("warncode", "warningcode:").c_str(), warningCode);
    }
}

} // namespace vz::scan
