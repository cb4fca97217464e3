// Downloads with libcurl's easy interface, one handle per transfer.
#include "platform/http/curl_downloader.h"

#include "platform/linux/unique_fd.h"

#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace vz::platform {

namespace {

inline constexpr const char* UserAgent = "QelAVSession";

// Frees the handle with curl_easy_cleanup on every return path of transfer.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's global start, once per process and never undone: other threads may still
// hold handles when a program ends.
void startCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What a transfer writes into, and what stopped it when the write callback refused.
struct Sink {
    // Set only by fetchText: the answer goes into this string, and fd and received stay unused.
    std::string* text = nullptr;
    std::uint64_t maxBytes = 0;
    // Counts only bytes written to the file, checked against maxBytes before each write.
    std::uint64_t received = 0;
    int fd = -1;
    const update::DownloadProgress* progress = nullptr;
    std::string failure;
    // Non-zero only when a write to the file failed; transfer then reports it as an errno.
    int failureErrno = 0;
};

// libcurl passes a size of 1, so count is the byte count. Returning anything but count makes
// curl_easy_perform fail, and failure tells why.
std::size_t writeData(char* data, std::size_t, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    if (sink->text) {
        // Example: maxBytes 1000, 900 held, a chunk of 200 gives 1100 and is refused.
        if (sink->text->size() + count > sink->maxBytes) {
            sink->failure = "the answer is longer than " + std::to_string(sink->maxBytes) + " bytes";
            return 0;
        }
        sink->text->append(data, count);
        return count;
    }
    // Past the size the signed list gives: cut off now, not after the whole file.
    if (sink->received + count > sink->maxBytes) {
        sink->failure = "the file is longer than the " + std::to_string(sink->maxBytes) + " bytes listed";
        return 0;
    }
    sink->received += count;
    std::size_t written = 0;
    // Loops over short writes and EINTR; a write of zero bytes is taken as a full disk (ENOSPC).
    while (written < count) {
        ssize_t n = ::write(sink->fd, data + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sink->failure = "write";
            sink->failureErrno = n < 0 ? errno : ENOSPC;
            return 0;
        }
        written += static_cast<std::size_t>(n);
    }
    return count;
}

// libcurl gives a total of 0 while the size is unknown, passed on as no whole size. Returning 0
// lets the transfer go on.
int transferInfo(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* sink = static_cast<Sink*>(user);
    // fetchText sets no progress, and an empty function is skipped too.
    if (sink->progress && *sink->progress) {
        std::optional<std::uint64_t> whole;
        if (total > 0)
            whole = static_cast<std::uint64_t>(total);
        (*sink->progress)(static_cast<std::uint64_t>(received), whole);
    }
    return 0;
}

Result<void> transfer(const std::string& url, Sink& sink, const DownloadLimits& limits)
{
    // The global start must come before the first handle is made.
    startCurlOnce();
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return Error::withText("curl_easy_init", url);
    char message[CURL_ERROR_SIZE] = {};
    // Nothing from a cache between us and the server.
    HeaderList headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    // If the first append failed, the list is null and no headers are sent.
    if (headers)
        curl_slist_append(headers.get(), "Pragma: no-cache");
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Only http and https, for the first request and for every redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
    // An HTTP status of 400 or more fails the transfer instead of writing the error page into the
    // sink.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // No signals for timeouts, as transfers may run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.stallBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits.whole.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, transferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    // Without this, libcurl never calls transferInfo.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK)
        return Success {};
    if (sink.failureErrno != 0)
        return Error::fromErrno(sink.failure, sink.failureErrno, url);
    // What curl and the server said: curl's own message for its code, and the HTTP
    // status. The code is curl's, never an errno (read as one, 22 became "Invalid
    // argument" and 28 "No space left on device").
    std::string detail = url + ": " + (message[0] ? std::string(message) : std::string(curl_easy_strerror(code)));
    // A limit refused in writeData says more than curl's write error, so it replaces curl's
    // message.
    if (!sink.failure.empty())
        detail = url + ": " + sink.failure;
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = 0;
    // A 404 answer ends the text with "(curl <code>, HTTP 404)"; without a status of 400 or more,
    // only the curl code is given.
    detail += " (curl " + std::to_string(static_cast<int>(code)) + (status >= 400 ? ", HTTP " + std::to_string(status) : "") + ")";
    // A status of 400 or more is tagged as the server's answer, anything else as curl's.
    return Error::withText(status >= 400 ? update::ServerAnswerCall : "curl", detail);
}

} // namespace

CurlDownloader::CurlDownloader(DownloadLimits limits)
    : m_limits(limits)
{
}

Result<std::string> CurlDownloader::fetchText(const std::string& url, std::size_t maxBytes)
{
    std::string text;
    Sink sink;
    sink.text = &text;
    sink.maxBytes = maxBytes;
    VZ_TRY(transfer(url, sink, m_limits));
    return text;
}

Result<void> CurlDownloader::downloadToNewFile(const std::string& url, const std::string& target, std::uint64_t maxBytes,
    const update::DownloadProgress& progress)
{
    // O_EXCL with O_NOFOLLOW fails when the target exists, a symbolic link included. A failed
    // transfer leaves the partly written file in place.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid())
        return Error::fromErrno(update::TargetCreateCall, errno, target);
    Sink sink;
    sink.fd = fd.get();
    sink.maxBytes = maxBytes;
    sink.progress = &progress;
    VZ_TRY(transfer(url, sink, m_limits));
    // The bytes must reach the disk before the download counts as done.
    if (::fsync(fd.get()) != 0)
        return Error::fromErrno("fsync", errno, target);
    return Success {};
}

} // namespace vz::platform
