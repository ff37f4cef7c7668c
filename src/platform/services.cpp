#include "platform/dos_services.h"

DosServices* ActiveServices = nullptr;
