/*
 * Builds what the infection alert window shows from the alert's inputs: fixed localized texts, the
 * folder, file and virus name joined one per line, and the five choice items laid out in two
 * columns.
 */
#include "service/session/alert_model.h"

#include "common/lang/local_text.h"

namespace vz::service {

AlertTexts alertTexts(const AlertInputs& inputs)
{
    AlertTexts texts;
    texts.title = "Vantrelo Vodazedad Guard";
    texts.headline = LocalText("guarddlg1", "A program is attempting to open an infected file !");
    texts.warning = LocalText("guarddlg2", "If this file is executed, \nyour System could become infected !");
    texts.infoGroup = LocalText("guardinfodesc", "Virus found");
    texts.labels = LocalText("guarddlg3", "Folder:\nFile:\nInfection:");
    texts.values = inputs.folder + "\n" + inputs.file + "\n" + inputs.virusName;
    texts.actionGroup = LocalText("guardactiondesc", "Recommended actions");
    texts.ok = "&OK";
    return texts;
}

std::vector<AlertChoiceItem> alertChoices(const AlertInputs& inputs)
{
    // The quarantine item carries no choice and is never enabled, Repair File follows
    // inputs.repairable, and Block Access starts checked, matching PresetAlertChoice.
    return {
        { AlertChoice::Delete, LocalText("guardaction1", "Delete"), true, false, 0 },
        { std::nullopt, LocalText("guardaction2", "Move into Quarantine"), false, false, 0 },
        { AlertChoice::RepairFile, LocalText("guardaction3", "Repair File"), inputs.repairable, false, 0 },
        { AlertChoice::BlockAccess, LocalText("guardaction4", "Block Access"), true, true, 1 },
        { AlertChoice::Ignore, LocalText("guardaction5", "Ignore"), true, false, 1 },
    };
}

} // namespace vz::service
