// Must not compile: a services source sees no recorder header (see CMakeLists.txt here).
#include "platform/recorder/sound_recorder.h"
