/*
 * Holds the services pointer, null until start-up sets it; builds defining TARVEX_DOS omit it.
 */
#include "platform/dos_services.h"

#if !defined(TARVEX_DOS)
DosServices* ActiveServices = nullptr;
#endif
