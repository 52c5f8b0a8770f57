// Must compile: a services source sees its library's own headers, private ones too, and the
// common layer's (see CMakeLists.txt here).
#include "platform/common/wav.h"
#include "platform/services/sound_output.h"
#include "platform/services/sound_player.h"
