/* The information channel and program update manager. This build's version keeps the
 * settings it is given and makes no network traffic: no channel and no update source
 * is configured, so the checks find nothing to show. Handles are opaque, never 0 for
 * a created object. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t QinetHandle;

/* Hives of the profile the objects keep their values under. */
#define QINET_HKEY_CURRENT_USER 0x80000001u

int32_t qinet_Init(void);

QinetHandle qinet_InfoCheckCreate(void);
int32_t qinet_InfoCheckSetBaseFolder(QinetHandle handle, const char16_t* folder);
int32_t qinet_InfoCheckSetRegistryKey(QinetHandle handle, uint32_t hive, const char* key);
int32_t qinet_InfoCheckSetProduct(QinetHandle handle, const char* product);
int32_t qinet_InfoCheckSetProductVersion(QinetHandle handle, const char* version);
int32_t qinet_InfoCheckSetProductEdition(QinetHandle handle, const char* edition);
int32_t qinet_InfoCheckSetProductLang(QinetHandle handle, const char* languageId);
int32_t qinet_InfoCheckSetParentWindow(QinetHandle handle, uint32_t window);
/* Runs every automatic check: 0 when done, -1 when the program must end now. */
int32_t qinet_InfoCheckStartAllAuto(QinetHandle handle);

QinetHandle qinet_UpdateManagerCreate(void);
int32_t qinet_UpdateManagerSetRegistryKey(QinetHandle handle, uint32_t hive, const char* key);
int32_t qinet_UpdateManagerSetProduct(QinetHandle handle, const char* product);
int32_t qinet_UpdateManagerSetProductVersion(QinetHandle handle, const char* version);
int32_t qinet_UpdateManagerSetProductEdition(QinetHandle handle, const char* edition);
int32_t qinet_UpdateManagerSetProductLang(QinetHandle handle, const char* languageId);
/* The modal program-update check: 3 when a new version was installed and the program
 * must end, QINET_NO_UPDATE_SOURCE when no update source is configured, 0 when the
 * program is current. */
#define QINET_NO_UPDATE_SOURCE 4
int32_t qinet_UpdateManagerDoModalCheck(QinetHandle handle, uint32_t window, int32_t dialogId);
void qinet_UpdateManagerDestroy(QinetHandle handle);

#ifdef __cplusplus
}
#endif
