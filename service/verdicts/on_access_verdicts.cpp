#include "service/verdicts/on_access_verdicts.h"

#include "common/folder.h"
#include "common/lang/local_text.h"

#include <cerrno>
#include <cstring>

namespace vz::service {

namespace {

constexpr std::string_view kAlertCaption = "Vantrelo Vodazedad Guard";

} // namespace

OnAccessVerdicts::OnAccessVerdicts(std::function<engine::ScanEngine*()> engine, DriverLink& driver, records::GuardRecordWriter& records,
    AlertPort& alert, UserInterface& ui)
    : m_engine(std::move(engine))
    , m_driver(driver)
    , m_records(records)
    , m_alert(alert)
    , m_ui(ui)
{
}

std::int32_t OnAccessVerdicts::scanAndAlert(const std::string& path, std::int32_t openerPid)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return kAnswerAllow;
    const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
    const std::string fileName = path.substr(slash + 1);
    // The file is tested through a descriptor of its own: the engine reads exactly the
    // file found here, and a link put in its place is never followed.
    auto folder = files::Folder::open(folderPath);
    if (!folder)
        return kAnswerAllow;
    auto held = folder->openFile(fileName);
    engine::ScanEngine* engine = m_engine();
    if (!held || engine == nullptr)
        return kAnswerAllow;
    const FileStamp stamp = stampOf(*held);
    if (m_lastHandled.isSame(path, stamp))
        return kAnswerAllow;

    m_alerting = true;
    engine::FileTestRecord record {};
    const std::string shortPath = held->shortPath();
    std::memcpy(record.filePath, shortPath.c_str(), std::min(shortPath.size(), sizeof record.filePath - 1));
    record.options = kOnAccessTestOptions;
    const int flags = engine->testFile(record);
    std::int32_t answer = kAnswerAllow;
    const bool infected = (flags & engine::ResultFlag::Virus) != 0 && record.hasVirusName != 0;
    // Only a plain clean answer spares the next open a test: a file the engine could
    // not test wholly is asked about again.
    if (flags == 0)
        m_lastHandled.remember(path, stamp);
    else
        m_lastHandled.forget();
    if (infected) {
        auto still = folder->entryIdentity(fileName);
        if (still && *still == held->identity()) {
            if (!m_driver.hold()) {
                // Without the hold the driver's time-out runs on; the verdict still goes.
            }
            const std::string virus(record.virusName, strnlen(record.virusName, sizeof record.virusName));
            m_records.recordDetection(path, virus);
            const AlertInputs inputs { folderPath, fileName, virus, (record.repairable & 1) != 0, openerPid, held->owner() };
            const AlertChoice choice = m_alert.showAlert(inputs);
            // The service went on serving commands while the alert was open: the engine
            // may have been released (or started anew) meanwhile.
            answer = carryOut(choice, *folder, fileName, *held, record, m_engine());
        }
    }
    m_alerting = false;
    return answer;
}

std::int32_t OnAccessVerdicts::carryOut(AlertChoice choice, const files::Folder& folder, std::string_view fileName, const files::HeldFile& held,
    engine::FileTestRecord& record, engine::ScanEngine* engine)
{
    switch (choice) {
    case AlertChoice::Delete: {
        // Refused (and undone) first, then the file goes.
        if (!m_driver.answer(driver::kVerdictRefuseAndWait)) {
            // The open is refused by the answer word all the same.
            return kAnswerRefuse;
        }
        // Only the file tested goes; one put in its place meanwhile stays.
        auto removed = folder.removeFile(fileName, held);
        if (!removed && removed.error().code != ENOENT)
            m_ui.messageBox(LocalText("guarddlg4", "The file could not be deleted !"), kAlertCaption, MessageIcon::Error, MessageButtons::Ok);
        return kAnswerAllow;
    }
    case AlertChoice::RepairFile:
        if (engine == nullptr || (engine->repairFile(record) & engine::ResultFlag::Error) != 0) {
            m_ui.messageBox(LocalText("guarddlg5", "The virus could not be removed !"), kAlertCaption, MessageIcon::Error, MessageButtons::Ok);
            return kAnswerRefuse;
        }
        m_ui.messageBox(LocalText("guarddlg6", "The virus has been removed !"), kAlertCaption, MessageIcon::Error, MessageButtons::Ok);
        return kAnswerAllow;
    case AlertChoice::Ignore:
        return kAnswerAllow;
    case AlertChoice::BlockAccess:
        break;
    }
    return kAnswerRefuse;
}

} // namespace vz::service
