// installLSP and uninstallLSP: the mail interceptor's installer and remover, which the
// windowed program runs whenever the protection level is handled (installLSP for
// Maximum Protection, uninstallLSP for the others).
//
// Linux mail has no socket layer to hook into; mail is handed to the scan by the mail
// filter that delivers it (procmail, maildrop, fetchmail's delivery agent, a mail
// client's filter action) calling the command "vodazedad-mailfilter FILE". The
// installer puts that command on the machine's search path as a small script that
// runs the installation's vodazedad-mailscan with --delete-clean (the interceptor's
// protocol: a clean file is deleted); the remover takes it away again, so filters
// that call it only when it is there stop scanning. vodazedad-mailscan itself, as
// people type it, never deletes a clean message. Nothing that is not our own script
// (or the link earlier versions put there) is ever replaced or removed.
#include "common/environment.h"
#include "common/files.h"
#include "common/paths.h"
#include "vodazedad/shell/mail_protection.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#ifndef VZ_INSTALLS
#error "VZ_INSTALLS decides which of the two programs this is"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* ProgramName = VZ_INSTALLS ? vz::MailInterceptorInstaller : vz::MailInterceptorRemover;
constexpr const char* FilterCommand = "vodazedad-mailfilter";
// What earlier versions installed: a link named like the program itself.
constexpr const char* OldFilterLink = "vodazedad-mailscan";

int complain(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName, text.c_str());
    return 1;
}

std::string shellQuoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The filter script for the installation's program: its exact text tells it as ours.
std::string filterScript(const fs::path& program)
{
    return "#!/bin/sh\n"
           "# The mail filter of Vantrelo Vodazedad, put here by installLSP and taken away by\n"
           "# uninstallLSP: scans the message file it is given, deletes it when it is clean\n"
           "# and rewrites it when it is infected.\n"
           "exec "
        + shellQuoted(program.string()) + " --delete-clean -- \"$@\"\n";
}

bool isOurScript(const fs::path& path, const std::string& script)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return false; // a link to our script is someone else's doing
    auto text = vz::files::readFileStart(path.string(), script.size() + 1);
    return text && *text == script;
}

// Whether `link` is a symbolic link to exactly `target`.
bool isOurLink(const fs::path& link, const fs::path& target)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error)))
        return false;
    return fs::read_symlink(link, error) == target && !error;
}

// The link of earlier versions goes: it would now run the program without
// --delete-clean, which a filter expecting the interceptor's protocol does not know.
void removeOldLink(const fs::path& folder, const fs::path& program)
{
    const fs::path old = folder / OldFilterLink;
    std::error_code error;
    if (isOurLink(old, program) && fs::remove(old, error))
        std::printf("%s: removed the old filter link %s\n", ProgramName, old.c_str());
}

int install(const fs::path& folder, const fs::path& program)
{
    const fs::path filter = folder / FilterCommand;
    const std::string script = filterScript(program);
    removeOldLink(folder, program);
    if (isOurScript(filter, script))
        return 0;
    std::error_code error;
    if (fs::exists(fs::symlink_status(filter, error)))
        return complain(filter.string() + " exists and is not ours; it is left alone");
    // Written beside it under a name of its own and moved into place without replacing
    // anything, so a filter never runs half a script and nobody's file is overwritten.
    const fs::path temporary = folder / ("." + std::string(FilterCommand) + "." + std::to_string(::getpid()));
    if (auto made = vz::files::createExclusive(temporary.string()); !made)
        return complain("cannot write " + temporary.string() + ": " + made.error().text());
    auto written = vz::files::appendText(temporary.string(), script);
    fs::permissions(temporary, fs::perms(0755), error);
    if (!written || error) {
        vz::ignoreError(vz::files::remove(temporary.string()), "the half-made script is dropped; the failure is said");
        return complain("cannot write " + temporary.string() + ": " + (written ? error.message() : written.error().text()));
    }
    if (auto moved = vz::files::moveNoReplace(temporary.string(), filter.string()); !moved) {
        vz::ignoreError(vz::files::remove(temporary.string()), "the script was not put in place; the failure is said");
        return complain("cannot make " + filter.string() + ": " + moved.error().text());
    }
    std::printf("%s: %s runs %s --delete-clean\n", ProgramName, filter.c_str(), program.c_str());
    return 0;
}

int uninstall(const fs::path& folder, const fs::path& program)
{
    const fs::path filter = folder / FilterCommand;
    removeOldLink(folder, program);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(filter, error)))
        return 0;
    if (!isOurScript(filter, filterScript(program)))
        return complain(filter.string() + " is not our mail filter; it is left alone");
    if (!fs::remove(filter, error) || error)
        return complain("cannot remove " + filter.string() + ": " + error.message());
    std::printf("%s: removed %s\n", ProgramName, filter.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // It takes no arguments: any argument is answered and nothing is done.
    if (argc > 1) {
        if (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V") {
            std::printf("%s %s\n", ProgramName, VZ_PROGRAM_VERSION);
            return 0;
        }
        std::fprintf(stdout,
            "Usage: %s\n%s the mail filter command %s (a script that runs the installation's\n"
            "vodazedad-mailscan --delete-clean) %s the folder $%s (default %s).\n",
            ProgramName, VZ_INSTALLS ? "Puts" : "Takes", FilterCommand, VZ_INSTALLS ? "into" : "out of",
            vz::environment::MailFilterDirVariable, vz::environment::DefaultMailFilterDir);
        return 0;
    }
    std::string folder = vz::environment::variable(vz::environment::MailFilterDirVariable);
    if (folder.empty())
        folder = vz::environment::DefaultMailFilterDir;
    const fs::path program = fs::path(vz::files::ownProgramFolder()) / "vodazedad-mailscan";
    return VZ_INSTALLS ? install(folder, program) : uninstall(folder, program);
}
