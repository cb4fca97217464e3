#include "service/verdicts/on_access_verdicts.h"

#include "common/folder.h"
#include "common/lang/local_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vz::service {

namespace {

constexpr std::string_view kAlertCaption = "Vantrelo Vodazedad Guard";

} // namespace

OnAccessVerdicts::OnAccessVerdicts(std::function<std::shared_ptr<engine::ScanEngine>()> engine, DriverLink& driver, records::GuardRecordWriter& records,
    AlertPort& alert, UserInterface& ui)
    : m_engine(std::move(engine))
    , m_driver(driver)
    , m_records(records)
    , m_alert(alert)
    , m_ui(ui)
{
}

std::int32_t OnAccessVerdicts::scanAndAlert(const std::string& path, std::int32_t openerPid, std::optional<files::HeldFile> opened)
{
    // The file tested is the one the program opened, handed over by the driver: a name
    // unlinked, renamed or swapped meanwhile changes nothing. Only without it is the
    // file found by its name, through a descriptor of its own.
    std::optional<files::Folder> folder;
    std::string fileName;
    std::string shown = path;
    files::HeldFile held;
    if (opened) {
        held = std::move(*opened);
        if (auto location = files::locateHeldFile(held)) {
            folder = std::move(location->folder);
            fileName = std::move(location->name);
            shown = std::move(location->realPath);
        } else if (auto name = held.currentName(); name && !name->empty() && name->front() == '/') {
            // Unlinked (or named only where this service cannot look): tested and
            // refused all the same; shown by the kernel's last name for it.
            shown = *name;
        }
    } else {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return kAnswerAllowUnexamined;
        auto parent = files::Folder::open(slash == 0 ? "/" : path.substr(0, slash));
        if (!parent)
            return kAnswerAllowUnexamined;
        auto file = parent->openFile(path.substr(slash + 1));
        if (!file)
            return kAnswerAllowUnexamined;
        folder = std::move(*parent);
        fileName = path.substr(slash + 1);
        held = std::move(*file);
    }
    const std::shared_ptr<engine::ScanEngine> engine = m_engine();
    if (!engine)
        return kAnswerAllowUnexamined;
    // Shared with the test, which may run on after its open was answered (past its
    // time budget) and must go on reading this file, not another under its number.
    const auto kept = std::make_shared<const files::HeldFile>(std::move(held));
    const files::HeldFile& file = *kept;
    const FileStamp stamp = stampOf(file);
    // A verdict answers for a later open only where no one but root could have changed
    // the file without moving its stamp (a write through a shared mapping does not).
    const bool remembered = file.keptByRoot();
    if (remembered && m_lastHandled.isSame(shown, stamp))
        return kAnswerAllow;

    ++m_alerting;
    auto tested = std::make_shared<engine::FileTestRecord>();
    const std::string shortPath = file.shortPath();
    std::memcpy(tested->filePath, shortPath.c_str(), std::min(shortPath.size(), sizeof tested->filePath - 1));
    tested->options = kOnAccessTestOptions;
    std::optional<int> outcome;
    if (m_runTest)
        outcome = m_runTest(openerPid, [engine, kept, tested] { return engine->testFile(*tested); });
    else
        outcome = engine->testFile(*tested);
    if (!outcome) {
        // Past its time budget: the open goes on untested and the file counts as not
        // examined. What an archive holds is tested as it is extracted and opened.
        --m_alerting;
        m_lastHandled.forget();
        std::fprintf(stderr, "QelAVSrv: %s was not tested within its time; let through untested\n", shown.c_str());
        return kAnswerAllowUnexamined;
    }
    engine::FileTestRecord& record = *tested;
    const int flags = *outcome;
    // 1 says "tested and clean": the driver has the kernel spare the file's next opens
    // the question until it is written. Anything else let through is 3.
    std::int32_t answer = flags == 0 ? kAnswerAllow : kAnswerAllowUnexamined;
    const bool infected = (flags & engine::ResultFlag::Virus) != 0 && record.hasVirusName != 0;
    // Only a plain clean answer spares the next open a test: a file the engine could
    // not test wholly is asked about again.
    if (flags == 0 && remembered)
        m_lastHandled.remember(shown, stamp);
    else
        m_lastHandled.forget();
    // Found by its name, a file that has gone since is nobody's open any more; the
    // file handed over is the program's open whatever became of its name.
    const bool stillThere = opened.has_value() || (folder && [&] {
        auto still = folder->entryIdentity(fileName);
        return still && *still == file.identity();
    }());
    if (infected && stillThere) {
        if (!m_driver.hold()) {
            // Without the hold the driver's time-out runs on; the verdict still goes.
        }
        const std::string virus(record.virusName, strnlen(record.virusName, sizeof record.virusName));
        m_records.recordDetection(shown, virus);
        const std::size_t slash = shown.rfind('/');
        const std::string folderPart = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : shown.substr(0, slash));
        const std::string filePart = slash == std::string::npos ? shown : shown.substr(slash + 1);
        const AlertInputs inputs { folderPart, filePart, virus, (record.repairable & 1) != 0, openerPid, file.owner() };
        const AlertChoice choice = m_alert.showAlert(inputs);
        // The service went on serving commands while the alert was open: the engine
        // may have been released (or started anew) meanwhile.
        DetectionAction done = DetectionAction::AccessDenied;
        answer = carryOut(choice, folder ? &*folder : nullptr, fileName, file, record, m_engine().get(), done);
        if (m_detected)
            m_detected(DetectionReport { shown, virus, openerPid, done });
    }
    --m_alerting;
    return answer;
}

std::int32_t OnAccessVerdicts::carryOut(AlertChoice choice, const files::Folder* folder, std::string_view fileName, const files::HeldFile& held,
    engine::FileTestRecord& record, engine::ScanEngine* engine, DetectionAction& done)
{
    done = DetectionAction::AccessDenied;
    switch (choice) {
    case AlertChoice::Delete: {
        // Refused (and undone) first, then the file goes.
        if (!m_driver.answer(driver::kVerdictRefuseAndWait)) {
            // The open is refused by the answer word all the same.
            return kAnswerRefuse;
        }
        // Only the file tested goes; one put in its place meanwhile stays. A file no
        // name leads to any more is gone already.
        if (folder == nullptr) {
            done = DetectionAction::Deleted;
            return kAnswerAllowUnexamined;
        }
        auto removed = folder->removeFile(fileName, held);
        if (!removed && removed.error().code != ENOENT)
            m_ui.messageBox(LocalText("guarddlg4", "The file could not be deleted !"), kAlertCaption, MessageIcon::Error, MessageButtons::Ok);
        else
            done = DetectionAction::Deleted;
        return kAnswerAllowUnexamined;
    }
    case AlertChoice::RepairFile:
        if (engine == nullptr || (engine->repairFile(record) & engine::ResultFlag::Error) != 0) {
            m_ui.messageBox(LocalText("guarddlg5", "The virus could not be removed !"), kAlertCaption, MessageIcon::Error, MessageButtons::Ok);
            return kAnswerRefuse;
        }
        m_ui.messageBox(LocalText("guarddlg6", "The virus has been removed !"), kAlertCaption, MessageIcon::Error, MessageButtons::Ok);
        done = DetectionAction::Repaired;
        return kAnswerAllowUnexamined;
    // The person's choice lets an infected file through: it is never noted as clean.
    case AlertChoice::Ignore:
        done = DetectionAction::LetThrough;
        return kAnswerAllowUnexamined;
    case AlertChoice::BlockAccess:
        break;
    }
    return kAnswerRefuse;
}

} // namespace vz::service
