/*
 * Writes and removes XDG autostart desktop entries in one folder. `write` checks the entry name
 * and builds the entry text, with every Exec= word quoted. It makes the folder when it is not a
 * directory and replaces the file at `entryPath`. `remove` deletes that file and counts an already
 * missing one as done.
 */
#include "platform/autostart/xdg_autostart.h"

#include "common/environment.h"
#include "common/files.h"
#include "common/paths.h"

#include <cerrno>

namespace vz::platform {

namespace {

// An entry name is a plain file name of letters, digits, '-', '_' and '.'.
bool isEntryName(const std::string& name)
{
    // A leading dot is refused, and '/' is not in the allowed set, so the entry always stays
    // inside the folder and is never hidden.
    if (name.empty() || name[0] == '.')
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
            return false;
    }
    return true;
}

// One argument of Exec=: in double quotes, with '"', '`', '$' and '\' escaped by '\'
// (the desktop entry's quoting), then '\' doubled again and '%' doubled, as a
// string value of the entry file wants.
std::string execArgument(const std::string& argument)
{
    // Example: the argument a"b becomes "a\"b" by the desktop-entry quoting. Doubling each
    // backslash then gives "a\\"b" in the file. Likewise, 50% becomes "50%%".
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

// Control characters, newline among them, could end the Exec= line early or add lines to the
// entry, so any program or argument holding one is refused.
bool holdsControl(const std::string& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

XdgAutostart::XdgAutostart(std::string folder)
    : m_folder(std::move(folder))
{
}

std::string XdgAutostart::machineFolder()
{
    std::string dirs = environment::variable("XDG_CONFIG_DIRS");
    // Only the first entry of the colon-separated list is used. An empty or relative one falls
    // back to /etc/xdg: for example, "etc/xdg:/opt" gives /etc/xdg/autostart.
    std::string first = dirs.substr(0, dirs.find(':'));
    if (first.empty() || first[0] != '/')
        first = "/etc/xdg";
    return paths::join(first, "autostart");
}

std::string XdgAutostart::entryPath(const std::string& name) const
{
    return paths::join(m_folder, name + ".desktop");
}

Result<std::string> XdgAutostart::entryText(const std::string& program, const std::vector<std::string>& arguments)
{
    // Exec= gets an absolute program path only; an empty or relative one is refused with EINVAL.
    if (program.empty() || program[0] != '/' || holdsControl(program))
        return Error::fromErrno("autostart entry", EINVAL, program);
    std::string exec = execArgument(program);
    for (const auto& argument : arguments) {
        if (holdsControl(argument))
            return Error::fromErrno("autostart entry", EINVAL, argument);
        exec += " " + execArgument(argument);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantrelo Vodazedad\n"
           "Comment=Starts the antivirus program at logon\n"
           "Exec=" + exec + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n";
}

Result<void> XdgAutostart::write(const std::string& name, const std::string& program, const std::vector<std::string>& arguments)
{
    if (!isEntryName(name))
        return Error::fromErrno("autostart entry", EINVAL, name);
    auto text = entryText(program, arguments);
    if (!text)
        return text.error();
    // A folder made in the meantime by anyone (EEXIST) is no failure. Only the last folder is
    // made, never its parents.
    if (!files::isDirectory(m_folder)) {
        if (auto made = files::makeFolder(m_folder); !made && made.error().code != EEXIST)
            return made;
    }
    return files::replaceFile(entryPath(name), *text);
}

Result<void> XdgAutostart::remove(const std::string& name)
{
    if (!isEntryName(name))
        return Error::fromErrno("autostart entry", EINVAL, name);
    auto removed = files::remove(entryPath(name));
    // A missing entry counts as removed, so `remove` can be repeated.
    if (!removed && removed.error().code == ENOENT)
        return Success {};
    return removed;
}

} // namespace vz::platform
