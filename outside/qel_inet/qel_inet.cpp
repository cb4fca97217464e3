// The information channel and update manager of this build: settings kept per object,
// no network traffic (nothing is configured to be reached).
#include "outside/qel_inet/qel_inet.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Holds the values one created object was given. Each setter replaces a single field, and neither
// StartAllAuto nor DoModalCheck reads any of them.
struct Settings {
    std::u16string baseFolder;
    std::string registryKey;
    std::string product;
    std::string version;
    std::string edition;
    std::string language;
    uint32_t parentWindow = 0;
};

// Guards both g_objects and g_next; every function that reads or changes them holds it for the
// whole call.
std::mutex g_mutex;
std::map<QinetHandle, Settings> g_objects;
// Starts at 1, and each create takes the next value: the first object is 1, the second 2.
QinetHandle g_next = 1;

// Info-check and update-manager objects share this map and counter, so a handle of either kind is
// accepted by the other kind's functions.
QinetHandle create()
{
    std::lock_guard lock(g_mutex);
    QinetHandle h = g_next++;
    g_objects.emplace(h, Settings {});
    return h;
}

// Runs fn on the handle's settings; -1 for an unknown handle.
template<typename Fn>
int32_t with(QinetHandle handle, Fn fn)
{
    std::lock_guard lock(g_mutex);
    auto it = g_objects.find(handle);
    if (it == g_objects.end())
        return -1;
    fn(it->second);
    return 0;
}

// Turns null into an empty string, so a setter given null clears its field and still returns 0.
std::string text(const char* s)
{
    return s ? std::string(s) : std::string {};
}

} // namespace

extern "C" {

// Has no state to set up; create does not depend on it.
int32_t qinet_Init(void)
{
    return 0;
}

QinetHandle qinet_InfoCheckCreate(void)
{
    return create();
}

int32_t qinet_InfoCheckSetBaseFolder(QinetHandle h, const char16_t* folder)
{
    return with(h, [&](Settings& s) { s.baseFolder = folder ? std::u16string(folder) : std::u16string {}; });
}

// The hive argument is dropped; only the key text is stored.
int32_t qinet_InfoCheckSetRegistryKey(QinetHandle h, uint32_t, const char* key)
{
    return with(h, [&](Settings& s) { s.registryKey = text(key); });
}

int32_t qinet_InfoCheckSetProduct(QinetHandle h, const char* v)
{
    return with(h, [&](Settings& s) { s.product = text(v); });
}

int32_t qinet_InfoCheckSetProductVersion(QinetHandle h, const char* v)
{
    return with(h, [&](Settings& s) { s.version = text(v); });
}

int32_t qinet_InfoCheckSetProductEdition(QinetHandle h, const char* v)
{
    return with(h, [&](Settings& s) { s.edition = text(v); });
}

int32_t qinet_InfoCheckSetProductLang(QinetHandle h, const char* v)
{
    return with(h, [&](Settings& s) { s.language = text(v); });
}

int32_t qinet_InfoCheckSetParentWindow(QinetHandle h, uint32_t window)
{
    return with(h, [&](Settings& s) { s.parentWindow = window; });
}

// Returns 0 for any created handle and -1 only for an unknown one.
int32_t qinet_InfoCheckStartAllAuto(QinetHandle h)
{
    // No channel is configured: there is nothing to fetch or show.
    return with(h, [](Settings&) {});
}

QinetHandle qinet_UpdateManagerCreate(void)
{
    return create();
}

int32_t qinet_UpdateManagerSetRegistryKey(QinetHandle h, uint32_t, const char* key)
{
    return with(h, [&](Settings& s) { s.registryKey = text(key); });
}

int32_t qinet_UpdateManagerSetProduct(QinetHandle h, const char* v)
{
    return with(h, [&](Settings& s) { s.product = text(v); });
}

int32_t qinet_UpdateManagerSetProductVersion(QinetHandle h, const char* v)
{
    return with(h, [&](Settings& s) { s.version = text(v); });
}

int32_t qinet_UpdateManagerSetProductEdition(QinetHandle h, const char* v)
{
    return with(h, [&](Settings& s) { s.edition = text(v); });
}

int32_t qinet_UpdateManagerSetProductLang(QinetHandle h, const char* v)
{
    return with(h, [&](Settings& s) { s.language = text(v); });
}

int32_t qinet_UpdateManagerDoModalCheck(QinetHandle h, uint32_t, int32_t)
{
    // The empty call only checks that the handle exists, so an unknown handle gets -1 rather than
    // the no-source answer.
    if (with(h, [](Settings&) {}) != 0)
        return -1;
    return QINET_NO_UPDATE_SOURCE;
}

// Erasing an unknown handle does nothing. Because the map is shared, this also removes an
// info-check object when given its handle.
void qinet_UpdateManagerDestroy(QinetHandle h)
{
    std::lock_guard lock(g_mutex);
    g_objects.erase(h);
}

} // extern "C"
