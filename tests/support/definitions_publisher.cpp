/*
 * Builds test virus definitions and serves them as a signed update: writeDatabases writes numbered
 * signature lines, compileDefinitions runs the build's vodazedad-vdf on them, and hashSignatureOf
 * makes a hash line for given content. DefinitionsPublisher makes one Ed25519 key pair; trustIn
 * copies its public half into an installation, and publish signs the update list with the private
 * half.
 */
#include "tests/support/definitions_publisher.h"

#include "common/files.h"
#include "platform/digest/list_signatures.h"
#include "platform/digest/openssl_digests.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vz::test {

void writeDatabases(const std::string& folder, int count, const std::string& seed)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        char line[96];
        // The hex part varies with i and with the seed's first character (0 for an empty seed), so
        // different seeds give different signatures.
        std::snprintf(line, sizeof line, "Vz-Test.Folder%s%d:0:*:%08x%08x5a5a\n", seed.c_str(), i, 0x13572468u + static_cast<unsigned>(i),
            0x2468ace0u ^ static_cast<unsigned>(seed.empty() ? 0 : seed[0]));
        lines += line;
    }
    ASSERT_TRUE(files::replaceFile(folder + "/folder.ndb", lines).ok());
}

std::string hashSignatureOf(const std::string& content, const std::string& name)
{
    TempDir scratch;
    platform::OpenSslDigests digests;
    // The line reads MD5:size:name, with the MD5 taken from a scratch file holding exactly
    // `content`.
    return *digests.md5OfFile(scratch.write("content", content)) + ":" + std::to_string(content.size()) + ":" + name + "\n";
}

std::string compileDefinitions(const std::string& date, int count, const std::string& extraHdb)
{
    TempDir folder;
    writeDatabases(folder.path(), count, date);
    if (!extraHdb.empty())
        folder.write("extra.hdb", extraHdb);
    TempDir out;
    const std::string file = out.file("ANTIVIR.VDF");
    // Paths are single-quoted, and the tool's output is discarded; only its exit status, expected
    // to be 0, is checked.
    const std::string command = "'" + builtAppDir() + "vodazedad-vdf' --from '" + folder.path() + "' --date " + date + " -o '" + file
        + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readAll(file);
}

DefinitionsPublisher::DefinitionsPublisher()
{
    auto pair = platform::makeEd25519KeyPair();
    EXPECT_TRUE(pair.ok());
    // If key generation fails, the test is marked failed and both keys stay unset.
    if (pair) {
        m_private = pair->first;
        m_public = pair->second;
    }
}

void DefinitionsPublisher::trustIn(const std::string& installationFolder) const
{
    ignoreError(files::makeFolder(installationFolder + "keys"), "it may be there already; the write below tells");
    ASSERT_TRUE(files::replaceFile(installationFolder + "keys/publisher.pem", m_public).ok());
}

void DefinitionsPublisher::publish(LocalHttpServer& server, const std::string& definitions) const
{
    TempDir scratch;
    platform::OpenSslDigests digests;
    const std::string file = scratch.write("ANTIVIR.VDF", definitions);
    // Each field ends in CRLF; the signature covers these exact bytes, so the served list must be
    // this same string.
    const std::string list = "FILE=ANTIVIR.VDF\r\nSIZE=" + std::to_string(definitions.size()) + "\r\nSHA256=" + *digests.sha256OfFile(file)
        + "\r\nMD5=" + *digests.md5OfFile(file) + "\r\n";
    auto signature = platform::signWithEd25519(m_private, list);
    ASSERT_TRUE(signature.ok());
    server.serve("/update.ini", list);
    server.serve("/update.ini.sig", *signature);
    server.serve("/ANTIVIR.VDF", definitions);
}

} // namespace vz::test
