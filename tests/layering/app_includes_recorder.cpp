// Must not compile: the application sees the recorder's seam, not its implementation (see
// CMakeLists.txt here).
#include "platform/recorder/sound_recorder.h"
