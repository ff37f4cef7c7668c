#include "platform/dos_services.h"

DosError DosStatus = DosErr::None;
DosServices* ActiveServices = nullptr;
