#pragma once

#include "platform/processes/run_as_user.h"
#include "service/mail/message_file.h"

namespace vz::platform {

// The message file of a mail request with the rights of the user who sent it: the
// service, which runs as root, reads, rewrites and deletes only what that user may,
// and a rewritten file is theirs. Each operation runs in a child process that has
// taken the user's rights.
class MessageFilesAsUser final : public mail::MessageFiles {
public:
    explicit MessageFilesAsUser(UserRights user) : m_user(std::move(user)) {}

    Result<Content> read(const std::string& path, std::size_t limit) override;
    Result<void> replace(const std::string& path, std::string_view content) override;
    Result<void> remove(const std::string& path) override;

private:
    Result<void> runAsSender(const char* call, const std::string& path, const std::function<Result<void>()>& work);

    UserRights m_user;
    mail::OwnMessageFiles m_own;
};

} // namespace vz::platform
