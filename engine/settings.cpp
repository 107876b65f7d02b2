// The settings record and its defaults; no file I/O here.
#include "settings.h"

// The initializer is positional, so its values must stay in the field order of SETTINGS; a field
// inserted in the struct shifts everything behind it.
SETTINGS Settings = {
    L".", (char *)SETTINGS_DEFUSERAGENT, 1, 0, SETTINGS_MINIMALBLOCK,
    {200, 90, 80, 80, 80, 80}, 0, 0,
};

static SRWLOCK ProxyEnvLock = SRWLOCK_INIT;

void SetDefaultSettings(void)
{
    static const uint16_t widths[6] = {200, 90, 80, 80, 80, 80};
    Settings.DefUserAgent = (char *)SETTINGS_DEFUSERAGENT;
    // Stored in one piece because the engine reads MaxLoads in every turn.
    __atomic_store_n(&Settings.MaxLoads, (int16_t)1, __ATOMIC_RELAXED);
    Settings.ProxyMoode = 0;
    Settings.MinimalBlock = SETTINGS_MINIMALBLOCK;
    for (int i = 0; i < 6; i++) Settings.Column[i] = widths[i];
    Settings.SizeX = 0;
    Settings.SizeY = 0;
}

uint32_t GetMinimalBlock(void)
{
    // Loaded once, so the value compared is the value returned: 1000 gives 4096, 130048 stays.
    uint32_t v = __atomic_load_n(&Settings.MinimalBlock, __ATOMIC_RELAXED);
    return v < SETTINGS_MINBLOCK_FLOOR ? SETTINGS_MINBLOCK_FLOOR : v;
}

void LockProxyEnv(void)
{
    AcquireSRWLockExclusive(&ProxyEnvLock);
}

void UnlockProxyEnv(void)
{
    ReleaseSRWLockExclusive(&ProxyEnvLock);
}
