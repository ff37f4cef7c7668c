#include "platform/dos_services.h"

DosError DosStatus = 0;
DosServices* ActiveServices = nullptr;
