#include "platform/dos/dos_platform.h"

const char* DosPlatform::Message(Msg::Id id) { return EnglishText(id); }
