#pragma once

#include "tests/support/local_http_server.h"
#include "tests/support/temp_dir.h"

#include <string>

namespace vz::test {

// Writes `count` body signatures of their own ("Vz-Test.Folder<seed><n>") into
// FOLDER/folder.ndb, as a folder of the distribution's signature updater holds them.
void writeDatabases(const std::string& folder, int count, const std::string& seed = "a");

// Definitions compiled by the build's vodazedad-vdf from a folder of `count` such
// signatures plus the database lines `extra` (a .hdb, when given), dated `date`.
std::string compileDefinitions(const std::string& date, int count, const std::string& extraHdb = {});

// The .hdb line that detects exactly `content` as `name`.
std::string hashSignatureOf(const std::string& content, const std::string& name);

// A publisher of update folders with an Ed25519 key of its own: installations that
// trust it (its public key in their keys/) take what it publishes on a test server.
class DefinitionsPublisher {
public:
    DefinitionsPublisher();

    // Writes the public key into INSTALLATION/keys/ (making that folder).
    void trustIn(const std::string& installationFolder) const;
    // Serves the definitions with their signed list at the server's root.
    void publish(LocalHttpServer& server, const std::string& definitions) const;

    const std::string& privateKey() const { return m_private; }

private:
    std::string m_private;
    std::string m_public;
};

} // namespace vz::test
