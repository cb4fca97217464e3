#pragma once

#include "common/result.h"
#include "outside/savapi/engine_handle.h"
#include "outside/savapi/engine_protocol.h"

#include <memory>
#include <string>

namespace vz::engine_server {

// One whole loaded engine with the identity its callers compare: what a connection is
// served by from its hello on. A new one takes the place of the old between requests;
// the old goes when the last request it answers is done.
struct ServedEngine {
    std::shared_ptr<const savapi::EngineHandle> engine;
    savapi::protocol::EngineIdentity identity;
};

// Loads AVEWIN32.DLL, ANTIVIR.VDF and QelAv.SCH of `folder` as SAVAPI_Init would, and
// takes the identity from the definitions' header read before and after the load, so
// that definitions replaced while they loaded are never served under either identity.
Result<std::shared_ptr<const ServedEngine>> loadServedEngine(const std::string& folder);

} // namespace vz::engine_server
