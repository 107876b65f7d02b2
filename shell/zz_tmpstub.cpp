// TEMPORARY local stub until the registry branch lands; never committed.
#include "../host/QavoHost.h"
extern "C" PLUGINTABLE *ScanPlugins(void) { return NULL; }
extern "C" uint8_t SavePluginTable(PLUGINTABLE *) { return 12; }
extern "C" void FreeScannedPluginTable(PLUGINTABLE *) {}
