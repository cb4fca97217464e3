#include "common/guard_sandbox.h"

namespace vz {

namespace {

// What none of the three needs: privileges gained through exec, the kernel's tunables,
// modules, log and clock, the control groups, the host name, namespaces, real-time
// scheduling, set-user-ID files, other execution domains, writable code (the engine
// interprets bytecode, it compiles none), foreign system call ABIs.
std::vector<SandboxSetting> commonSettings()
{
    return {
        { "NoNewPrivileges", { "yes" } },
        { "ProtectClock", { "yes" } },
        { "ProtectHostname", { "yes" } },
        { "RestrictNamespaces", { "yes" } },
        { "RestrictRealtime", { "yes" } },
        { "RestrictSUIDSGID", { "yes" } },
        { "LockPersonality", { "yes" } },
        { "MemoryDenyWriteExecute", { "yes" } },
        { "SystemCallArchitectures", { "native" } },
        // An unlisted call fails as a value instead of killing the process.
        { "SystemCallErrorNumber", { "EPERM" } },
        // Records, runtime folders and sockets are read by users and the group as today.
        { "UMask", { "0022" } },
    };
}

// The settings that give the process a mount namespace of its own.
std::vector<SandboxSetting> kernelViewSettings()
{
    return {
        { "ProtectKernelTunables", { "yes" } },
        { "ProtectKernelModules", { "yes" } },
        { "ProtectKernelLogs", { "yes" } },
        { "ProtectControlGroups", { "yes" } },
        { "PrivateDevices", { "yes" } },
    };
}

void append(std::vector<SandboxSetting>& to, std::vector<SandboxSetting> more)
{
    for (auto& s : more)
        to.push_back(std::move(s));
}

} // namespace

std::vector<SandboxSetting> guardServiceSandbox()
{
    auto settings = commonSettings();
    append(settings, kernelViewSettings());
    append(settings,
        {
            // /usr read-only: the guard never tests a file there, so no action lands
            // there. /boot stays writable for the actions on infected files there.
            { "ProtectSystem", { "true" } },
            { "ReadWritePaths", { "-/boot", "-/efi" } },
            // No ProtectHome= and no PrivateTmp=: the infected files in homes and in
            // the machine's /tmp are deleted and quarantined by their paths.
            { "RestrictAddressFamilies", { "AF_UNIX" } },
            // Files of every user: read, delete, quarantine (DAC_*; FOWNER for sticky
            // folders of other owners and the modes of files that are not root's),
            // the records' and rewritten messages' owners (CHOWN); the mail request's
            // steps and the shared engine as other users (SETUID, SETGID) and their
            // end (KILL); the program of an opening process (/proc/PID/exe of other
            // users: SYS_PTRACE).
            { "CapabilityBoundingSet",
                { "CAP_DAC_OVERRIDE", "CAP_DAC_READ_SEARCH", "CAP_FOWNER", "CAP_CHOWN", "CAP_SETUID", "CAP_SETGID", "CAP_KILL",
                    "CAP_SYS_PTRACE" } },
            { "SystemCallFilter", { "@system-service" } },
        });
    return settings;
}

std::vector<SandboxSetting> interceptionDaemonSandbox()
{
    auto settings = commonSettings();
    append(settings,
        {
            { "RestrictAddressFamilies", { "AF_UNIX" } },
            // fanotify and its marks (SYS_ADMIN), files named by handles and the roots
            // of every file system (DAC_READ_SEARCH), the raised priority of the hold
            // worker (SYS_NICE).
            { "CapabilityBoundingSet", { "CAP_SYS_ADMIN", "CAP_DAC_READ_SEARCH", "CAP_SYS_NICE" } },
            { "SystemCallFilter", { "@system-service", "fanotify_init", "fanotify_mark", "open_by_handle_at" } },
        });
    return settings;
}

std::vector<SandboxSetting> signatureUpdateSandbox()
{
    auto settings = commonSettings();
    append(settings, kernelViewSettings());
    append(settings,
        {
            { "ProtectSystem", { "strict" } },
            // The definitions, downloads and settings; the runtime folder for the
            // command that has the service load the new definitions.
            { "ReadWritePaths", { "/var/lib/vodazedad", "-/run/vodazedad" } },
            // An update folder may lie in a home; nothing is written there.
            { "ProtectHome", { "read-only" } },
            { "PrivateTmp", { "yes" } },
            // Downloads over HTTP(S) (INET, INET6; NETLINK for the resolver's look at the
            // machine's addresses).
            { "RestrictAddressFamilies", { "AF_UNIX", "AF_NETLINK", "AF_INET", "AF_INET6" } },
            // The data's files whoever of the group wrote them (DAC_OVERRIDE, FOWNER),
            // their group (CHOWN).
            { "CapabilityBoundingSet", { "CAP_DAC_OVERRIDE", "CAP_FOWNER", "CAP_CHOWN" } },
            { "SystemCallFilter", { "@system-service" } },
        });
    return settings;
}

} // namespace vz
