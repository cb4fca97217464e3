/*
 * Helpers to build a private copy of the built installation folder and run its scanner through the
 * shell. `run` executes any command with its standard error merged into the captured output.
 * `Installation` copies the app folder into a temporary folder, gives it an empty registry folder,
 * and has `scan` point the scanner at that registry and at a runtime folder through environment
 * variables. `scan` also captures standard output and standard error separately. `shellQuoted` is
 * needed for every path or argument that goes into these shell command lines.
 */
#pragma once

#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>

// Runs of the command-line scanner of a copy of the built installation folder.
namespace vz::scan {

inline std::pair<int, std::string> run(const std::string& commandLine)
{
    // Runs the command through `/bin/sh` and answers its exit status with all output; the status
    // is -1 when popen fails or the child ended by a signal rather than exiting.
    std::string output;
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe)
        return { -1, {} };
    std::array<char, 512> buf;
    // fgets stops at a newline or after 511 bytes and always NUL-terminates, so each chunk can be
    // appended as a C string; a NUL byte in the output would cut that chunk short.
    while (std::fgets(buf.data(), buf.size(), pipe))
        output += buf.data();
    int status = ::pclose(pipe);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

// The standard antivirus test file text, built from two literals; the scanner reports it as
// Vz-Test.StandardFile.
inline const std::string Eicar = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

inline std::string shellQuoted(const std::string& s)
{
    // Wraps the text in single quotes, where the shell expands nothing, and writes each embedded
    // quote as `'\''`: `a'b` becomes `'a'\''b'`.
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A copy of the installation folder with an empty registry, and runs of its scanner
// with standard output and standard error apart.
class Installation {
public:
    Installation()
    {
        ::chmod(dir.path().c_str(), 0755);
        // Every later test asserts `ok` first, because a failed copy leaves no scanner to run.
        ok = run("cp -r " + shellQuoted(test::builtAppDir()) + " " + shellQuoted(dir.file("app"))).first == 0;
        dir.mkdir("registry");
    }

    std::string app() const { return dir.file("app") + "/"; }
    std::string env() const
    {
        // The trailing space lets the program path follow directly; only the registry folder is
        // created beforehand, so the runtime folder is left for the scanner to make.
        return "VODAZEDAD_REGISTRY_DIR=" + shellQuoted(dir.file("registry")) + " VODAZEDAD_RUNTIME_DIR=" + shellQuoted(dir.file("run")) + " ";
    }

    struct Ran {
        int status = -1;
        std::string out;
        std::string err;
    };
    // `arguments` are put on the command line as they are (quote them).
    Ran scan(const std::string& arguments, const std::string& input = "/dev/null") const
    {
        // Every scan writes its standard error to the same file and overwrites it, so `err` holds
        // only the latest run.
        std::string err = dir.file("stderr.txt");
        std::string command = env() + shellQuoted(app() + "vodazedad-scan") + " " + arguments + " <" + shellQuoted(input) + " 2>" + shellQuoted(err);
        Ran r;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return r;
        std::array<char, 4096> buf;
        // fread with a byte count is used instead of fgets, so output that holds NUL bytes or
        // unusual names is kept exactly.
        for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;)
            r.out.append(buf.data(), n);
        int status = ::pclose(pipe);
        // Ended by a signal, or the pipe never opened: status stays -1.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = test::readAll(err);
        return r;
    }

    test::TempDir dir;
    bool ok = false;
};

// Counts newline characters, so a last line without a newline is not counted: "a\nb" gives 1.
inline long countLines(const std::string& text)
{
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace vz::scan
