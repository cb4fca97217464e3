#pragma once

#include "service/verdicts/alert_port.h"

#include <optional>
#include <string>
#include <vector>

namespace vz::service {

// What the infection alert shows, in the language of the installation.
struct AlertTexts {
    std::string title;       // the window title
    std::string headline;    // shown dark red
    std::string warning;
    std::string infoGroup;   // "Virus found"
    std::string labels;      // "Folder:\nFile:\nInfection:"
    std::string values;      // folder, file and virus, one a line
    std::string actionGroup; // "Recommended actions"
    std::string ok;          // "&OK"
};

AlertTexts alertTexts(const AlertInputs& inputs);

// One of the five choices, in the order shown: Delete, Move into Quarantine (never
// enabled, it has no choice), Repair File (only for a repairable file), Block Access
// (checked at the start), Ignore.
struct AlertChoiceItem {
    std::optional<AlertChoice> choice;
    std::string text;
    bool enabled = true;
    bool checked = false;
    int column = 0; // 0 left, 1 right
};

std::vector<AlertChoiceItem> alertChoices(const AlertInputs& inputs);

// The choice the alert starts with.
inline constexpr AlertChoice PresetAlertChoice = AlertChoice::BlockAccess;

} // namespace vz::service
